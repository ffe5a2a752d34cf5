#include "core/safe_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/assets.hpp"
#include "core/platform_calls.hpp"
#include "core/system_error.hpp"
#include "core/unique_fd.hpp"

namespace ruvo {
namespace fs = std::filesystem;

namespace {

// A name collision with a random 128-bit name means something is wrong with the random source.
constexpr int kTemporaryNameAttempts = 4;
// Beyond this many files of one name in one folder, something is filling it on purpose.
constexpr unsigned kMaxNumberedNames = 10000;

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Renames `from` to `to_name` in `to_dir` unless that name is taken by anything at all. Returns 0
// or an errno value (EEXIST when the name is taken).
int rename_without_replacing(const fs::path& from, int to_dir, const std::string& to_name) {
  if (const int error = rename_exclusive(from, to_dir, to_name); error != ENOTSUP) return error;
  // A file system without an exclusive rename: a hard link is just as exclusive (it fails on any
  // name already taken), and the original name goes once the link stands.
  if (::linkat(AT_FDCWD, from.c_str(), to_dir, to_name.c_str(), 0) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

int replace_file_at(int dir_fd, const std::string& name, const FileFiller& fill,
                    const ReplaceOptions& options) {
  std::string temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !fd; ++attempt) {
    Result<std::string> nonce = random_nonce();
    if (!nonce) return EIO;
    temporary = ".ruvo-" + *nonce + ".tmp";
    // O_EXCL never opens what is already there, a link included.
    fd = UniqueFd(::openat(dir_fd, temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!fd && errno != EEXIST) return errno;
  }
  if (!fd) return EEXIST;

  const auto discard = [&](int error) {
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return error;
  };
  if (int error = fill(fd.get()); error != 0) return discard(error);
  if (options.durable) {
    if (int error = flush_to_storage(fd.get()); error != 0) return discard(error);
  }
  if (::close(fd.release()) != 0) return discard(errno);
  // The rename replaces the name itself: a link standing there goes, its target stays as it was.
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) != 0) return discard(errno);
  // The rename is only durable once the folder is; a failure here changes nothing already done.
  if (options.durable) static_cast<void>(flush_to_storage(dir_fd));
  return 0;
}

Status replace_file(const fs::path& path, std::string_view content, const ReplaceOptions& options) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(system_error_text(errno));
  const int error = replace_file_at(
      dir.get(), path.filename().string(), [content](int fd) { return write_all(fd, content); },
      options);
  if (error != 0) return fail(system_error_text(error));
  return {};
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

Result<std::string> move_to_free_name(const fs::path& from, const fs::path& to_folder,
                                      std::string_view name) {
  UniqueFd folder(::open(to_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(system_error_text(errno));
  for (unsigned n = 0; n < kMaxNumberedNames; ++n) {
    const std::string candidate = n == 0 ? std::string(name) : numbered_file_name(name, n);
    const int error = rename_without_replacing(from, folder.get(), candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) return fail(system_error_text(error));
  }
  return fail("No free name for " + std::string(name) + " in " + to_folder.string());
}

}  // namespace ruvo
