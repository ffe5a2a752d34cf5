/*
 * Carries out the core's system-specific calls on Linux, setting descriptor flags in the same call
 * that creates the descriptor and turning the errors that mean "not possible here" into ENOTSUP,
 * so callers can fall back to another way.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform_calls.hpp"

namespace ruvo {

int open_pipe(int (&fds)[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int open_nonblocking_stream_socket(int domain) {
  return ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// The closing is itself a file action here, so the spawn flags stay untouched.
int close_other_descriptors_on_spawn(posix_spawn_file_actions_t& actions, short& /*flags*/) {
  // Runs after the dup2 actions added before it, so the child's 1 and 2 are already in place.
  return ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

int copy_file_in_kernel(int from, int to) {
  constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  for (;;) {
    // Null offsets make the kernel advance both files' own offsets, so each round continues where
    // the last one stopped, and so can a caller after ENOTSUP.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kMaxChunk, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Across file systems, or on one that cannot copy this way.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      return ENOTSUP;
    }
    return errno;
  }
}

int rename_exclusive(const std::filesystem::path& from, int to_dir, const std::string& to_name) {
  // The check and the rename are one step in the kernel, so no other program can take the name in
  // between.
  if (::renameat2(AT_FDCWD, from.c_str(), to_dir, to_name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS ? ENOTSUP : errno;
}

int flush_to_storage(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("Cannot locate the launcher executable: " + error.message());
  return executable;
}

}  // namespace ruvo
