#pragma once

#include <spawn.h>

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace ruvo {

// The few system calls that differ between the operating systems the launcher builds on. Each has
// one body per system, in platform_calls_<system>.cpp; everything else in the core uses POSIX
// alone, which tests/portable_symbols.cmake keeps true.
//
// No descriptor but 0, 1 and 2 may reach a child process. Two layers make sure of it:
// - Every spawn closes, in the child, all descriptors it was not told to pass on
//   (`close_other_descriptors_on_spawn`). That holds whatever the flags on the launcher's own
//   descriptors, including ones opened by libraries, and GLib's spawning (the toolkit's children)
//   does the same.
// - Descriptors the core opens are close-on-exec from the start where the system can create them
//   so (Linux: pipe2, SOCK_CLOEXEC). Where it can only set the flag a moment later (macOS), a
//   child that another thread spawns in that moment still receives nothing: the launcher starts
//   programs only through ChildProcess and GLib, and both close the rest in the child.

// A pipe whose two ends close on exec. Returns 0 or an errno value.
int open_pipe(int (&fds)[2]);

// A non-blocking TCP socket of `domain` that closes on exec, or -1 with errno set.
int open_nonblocking_stream_socket(int domain);

// Makes the spawn described by `actions` and `flags` pass the child no descriptor but 0, 1 and 2
// (as `actions` leaves them: inherited, or redirected by its opens and dup2s, added before this
// call). `flags` are the POSIX_SPAWN_* flags the caller hands to posix_spawnattr_setflags
// afterwards. Returns 0 or an errno value.
int close_other_descriptors_on_spawn(posix_spawn_file_actions_t& actions, short& flags);

// Copies the rest of `from` into `to` without passing the bytes through the process. Returns 0,
// an errno value, or ENOTSUP when these files cannot be copied that way; the caller then copies
// what is left, from both files' current offsets, by reads and writes.
int copy_file_in_kernel(int from, int to);

// Renames `from` to `to_name` inside the folder `to_dir` unless that name is taken by anything
// at all. Returns 0, EEXIST when the name is taken, ENOTSUP when the file system has no such
// rename, or another errno value.
int rename_exclusive(const std::filesystem::path& from, int to_dir, const std::string& to_name);

// Flushes the file (or folder) `fd` to the storage device itself, not just to its cache. Returns
// 0 or an errno value.
int flush_to_storage(int fd);

// The absolute path of the running executable.
Result<std::filesystem::path> running_executable();

}  // namespace ruvo
