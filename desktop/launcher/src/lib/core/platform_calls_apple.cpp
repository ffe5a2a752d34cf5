#include <copyfile.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/platform_calls.hpp"
#include "core/unique_fd.hpp"

namespace ruvo {
namespace {

int set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return errno;
  return 0;
}

}  // namespace

// macOS has no pipe2 and no SOCK_CLOEXEC: the flag follows creation, and the gap between the two
// is covered by POSIX_SPAWN_CLOEXEC_DEFAULT on every spawn (see platform_calls.hpp).
int open_pipe(int (&fds)[2]) {
  if (::pipe(fds) != 0) return errno;
  for (int fd : fds) {
    if (int error = set_close_on_exec(fd); error != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return error;
    }
  }
  return 0;
}

int open_nonblocking_stream_socket(int domain) {
  UniqueFd socket(::socket(domain, SOCK_STREAM, 0));
  if (!socket) return -1;
  const int status = ::fcntl(socket.get(), F_GETFL);
  if (status < 0 || ::fcntl(socket.get(), F_SETFL, status | O_NONBLOCK) != 0) return -1;
  if (int error = set_close_on_exec(socket.get()); error != 0) {
    errno = error;
    return -1;
  }
  return socket.release();
}

int close_other_descriptors_on_spawn(posix_spawn_file_actions_t& actions, short& flags) {
  // Every descriptor not named by a file action is closed in the child, the standard ones
  // included: those the caller did not redirect (output passed through) are named to be kept.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (int error = ::posix_spawn_file_actions_addinherit_np(&actions, fd); error != 0) {
      return error;
    }
  }
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  return 0;
}

int copy_file_in_kernel(int from, int to) {
  // Copies the data on from the current offsets; on APFS a clone where it can.
  if (::fcopyfile(from, to, nullptr, COPYFILE_DATA) == 0) return 0;
  return errno == ENOTSUP || errno == EXDEV ? ENOTSUP : errno;
}

int rename_exclusive(const std::filesystem::path& from, int to_dir, const std::string& to_name) {
  if (::renameatx_np(AT_FDCWD, from.c_str(), to_dir, to_name.c_str(), RENAME_EXCL) == 0) return 0;
  return errno == EINVAL ? ENOTSUP : errno;
}

int flush_to_storage(int fd) {
  // fsync only hands the data to the drive, whose cache may still lose it; F_FULLFSYNC asks the
  // drive to write it through. Some file systems refuse it, and then fsync is all there is.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd) == 0 ? 0 : errno;
}

Result<std::filesystem::path> running_executable() {
  std::uint32_t size = 0;
  static_cast<void>(::_NSGetExecutablePath(nullptr, &size));
  std::vector<char> buffer(size + 1, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return fail("Cannot locate the launcher executable");
  }
  // The path the process was started by, which may pass through links; the bundle is where the
  // file itself lies.
  std::error_code error;
  auto executable = std::filesystem::canonical(buffer.data(), error);
  if (error) return fail("Cannot locate the launcher executable: " + error.message());
  return executable;
}

}  // namespace ruvo
