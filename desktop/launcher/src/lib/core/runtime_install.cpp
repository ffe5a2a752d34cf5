#include "core/runtime_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_config.hpp"
#include "core/paths.hpp"
#include "core/platform_calls.hpp"
#include "core/safe_files.hpp"
#include "core/script_runner.hpp"
#include "core/system_error.hpp"
#include "core/unique_fd.hpp"

namespace ruvo {
namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Copies the rest of `from` into `to`: in the kernel where it can, by plain reads and writes where
// the file systems do not allow that. Returns 0 or an errno value.
int copy_contents(int from, int to) {
  if (const int error = copy_file_in_kernel(from, to); error != ENOTSUP) return error;
  std::array<char, 128 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(to, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      written += w;
    }
  }
}

// Returns 0 or an errno value.
int copy_file_at(int source_dir, int destination_dir, const char* name) {
  UniqueFd from(::openat(source_dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!from) return errno;
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) return errno;
  const mode_t permissions = info.st_mode & 07777;
  // A copy that is redone on the next install anyway need not wait for the disk.
  return replace_file_at(
      destination_dir, name,
      [&](int to) {
        if (int error = copy_contents(from.get(), to); error != 0) return error;
        // The creation mode was cut by the umask.
        return ::fchmod(to, permissions) == 0 ? 0 : errno;
      },
      ReplaceOptions{.mode = permissions, .durable = false});
}

// Opens the folder `name` inside `parent`, making it when it is missing. A link standing at the
// name is replaced by a folder, never followed. Returns the descriptor or -1 with errno set.
int open_or_make_folder_at(int parent, const char* name) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode) &&
      ::unlinkat(parent, name, 0) != 0) {
    return -1;
  }
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return -1;
  // An existing entry that is not a folder fails here with ENOTDIR.
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Works on open directory descriptors so each entry costs no path walks. Returns 0 or an errno.
int copy_tree_at(int source_dir, int destination_dir) {
  const int listing_fd = ::dup(source_dir);
  if (listing_fd < 0) return errno;
  UniqueDir listing(::fdopendir(listing_fd));
  if (!listing) {
    const int error = errno;
    ::close(listing_fd);
    return error;
  }

  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) return errno;
    const char* name = entry->d_name;
    if (::strcmp(name, ".") == 0 || ::strcmp(name, "..") == 0) continue;

    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(source_dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
    }

    if (type == DT_REG) {
      if (int error = copy_file_at(source_dir, destination_dir, name); error != 0) return error;
    } else if (type == DT_DIR) {
      UniqueFd child_source(
          ::openat(source_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child_source) return errno;
      UniqueFd child_destination(open_or_make_folder_at(destination_dir, name));
      if (!child_destination) return errno;
      if (int error = copy_tree_at(child_source.get(), child_destination.get()); error != 0) {
        return error;
      }
    }
    // Symbolic links, sockets, pipes and devices are not part of a runtime pack.
  }
}

std::optional<fs::path> find_runtime_pack(const PlatformProfile& profile,
                                          const fs::path& resources) {
  const std::array<fs::path, 5> fixed = {
      resources / "runtime",
      resources / "resources" / "runtime",
      resources / "_up_" / "resources" / "runtime",
      resources / "_up_" / "runtime",
      profile.build_source_dir / ".." / "resources" / "runtime",
  };
  for (const auto& candidate : fixed) {
    if (script_exists(candidate)) return candidate;
  }
  return find_runtime_pack_under(resources, 0);
}

// Removes what `destination` holds that a copy of `source` would not put there: entries the pack
// lacks, and entries whose kind differs from the pack's (symbolic links included, which a copy
// never makes, so that no later write goes through one).
Status remove_entries_missing_from(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::directory_iterator entries(destination, ec);
  if (ec) return fail(ec.message());
  std::vector<fs::path> doomed;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path name = entries->path().filename();
    std::error_code type_ec;
    const fs::file_type kept = fs::symlink_status(entries->path(), type_ec).type();
    const fs::file_type wanted = fs::symlink_status(source / name, type_ec).type();
    if (kept == fs::file_type::directory && wanted == fs::file_type::directory) {
      if (auto pruned = remove_entries_missing_from(source / name, entries->path()); !pruned) {
        return pruned;
      }
    } else if (kept != fs::file_type::regular || wanted != fs::file_type::regular) {
      doomed.push_back(entries->path());
    }
  }
  if (ec) return fail(ec.message());
  for (const auto& path : doomed) {
    fs::remove_all(path, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

void make_scripts_executable(const fs::path& scripts_dir) {
  std::error_code ec;
  if (!fs::is_directory(scripts_dir, ec)) return;
  fs::directory_iterator entries(scripts_dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    if (entries->path().extension() != ".sh") continue;
    // Changed through a descriptor opened without following links: a link among the scripts was
    // not made by the copy, and its target keeps its bits.
    UniqueFd script(
        ::open(entries->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (script) static_cast<void>(::fchmod(script.get(), 0755));
  }
}

// Copies the pack to `destination`, whatever stands there now: a folder, a file or a link (the
// link is removed, never what it points to).
Result<std::string> install_fresh(const PlatformProfile& profile, const fs::path& pack,
                                  const fs::path& destination, ScriptObserver* observer) {
  // A dangling symbolic link counts too: left in place it would make every later copy fail.
  std::error_code ec;
  if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(destination, ec);
    if (ec) return fail("Failed clearing install: " + ec.message());
  }

  if (auto copied = copy_dir_recursive(pack, destination); !copied) {
    return fail("Failed installing runtime: " + copied.error());
  }
  make_scripts_executable(destination / "local" / "scripts");

  (void)run_script_at(profile, destination, {"bootstrap"}, observer);
  return "Installed Ruvo for Mac runtime to " + destination.string();
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(ec.message());

  UniqueFd source_dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source_dir) return fail(system_error_text(errno));
  UniqueFd destination_dir(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!destination_dir) return fail(system_error_text(errno));

  if (int error = copy_tree_at(source_dir.get(), destination_dir.get()); error != 0) {
    return fail(system_error_text(error));
  }
  return {};
}

std::optional<std::string> runtime_version(const fs::path& root) {
  constexpr std::size_t kMaxVersionLength = 128;
  std::ifstream file(root / kRuntimeVersionFile, std::ios::binary);
  if (!file) return std::nullopt;
  std::string line;
  std::getline(file, line);
  constexpr std::string_view kWhitespace = " \t\r\v\f";
  const std::size_t first = line.find_first_not_of(kWhitespace);
  if (first == std::string::npos) return std::nullopt;
  std::string version = line.substr(first, line.find_last_not_of(kWhitespace) - first + 1);
  const auto visible = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x7f;
  };
  if (version.size() > kMaxVersionLength || !std::all_of(version.begin(), version.end(), visible)) {
    return std::nullopt;
  }
  return version;
}

Status refresh_install(const fs::path& pack, const fs::path& destination) {
  // Without its version file until the copy is complete, an interrupted update reads as an
  // older runtime and is done again on the next call.
  std::error_code ec;
  fs::remove(destination / kRuntimeVersionFile, ec);
  if (ec) return fail(ec.message());
  // The files are replaced inside the folders they are in: a running stack that
  // mounted a folder of the runtime keeps seeing it, with the new contents.
  if (auto pruned = remove_entries_missing_from(pack, destination); !pruned) return pruned;
  if (auto copied = copy_dir_recursive(pack, destination); !copied) {
    fs::remove(destination / kRuntimeVersionFile, ec);
    return copied;
  }
  make_scripts_executable(destination / "local" / "scripts");
  return {};
}

Result<std::string> ensure_install(const PlatformProfile& profile, const AppHandle& app,
                                   ScriptObserver* observer) {
  RUVO_TRY(ready, ensure_data_folder(profile));
  const fs::path data = data_root(profile);
  for (const char* stack_dir : {"postgres", "redis", "memory_store"}) {
    std::error_code ec;
    fs::create_directories(data / stack_dir, ec);
    if (ec) return fail(ec.message());
  }

  const fs::path destination = installed_app_root(profile);
  if (auto root = find_repo_root(profile)) {
    // Only the runtime installed from the bundle follows the bundle; a checkout named by
    // RUVO_LOCAL_REPO is the developer's.
    if (*root == destination && !repo_root_from_environment()) {
      std::optional<fs::path> pack;
      if (auto resources = app.resource_dir()) pack = find_runtime_pack(profile, *resources);
      const std::optional<std::string> bundled = pack ? runtime_version(*pack) : std::nullopt;
      if (bundled && bundled != runtime_version(destination)) {
        // The launcher never makes `app` a link. One planted there would have the refresh prune
        // and write the folder it points to; it is replaced by a fresh install instead.
        std::error_code link_ec;
        if (fs::is_symlink(fs::symlink_status(destination, link_ec))) {
          return install_fresh(profile, *pack, destination, observer);
        }
        if (auto refreshed = refresh_install(*pack, destination); !refreshed) {
          return fail("Failed updating runtime: " + refreshed.error());
        }
        (void)run_script_at(profile, destination, {"bootstrap"}, observer);
        return "Updated Ruvo for Mac runtime at " + destination.string() + " to version " +
               *bundled;
      }
    }
    (void)run_script_at(profile, *root, {"bootstrap"}, observer);
    return "Using install at " + root->string();
  }

  std::optional<fs::path> pack;
  if (auto resources = app.resource_dir()) pack = find_runtime_pack(profile, *resources);
  if (!pack) {
    return fail(
        "Runtime pack not found in the app bundle. Rebuild with desktop/scripts/stage-runtime.sh "
        "(release builds stage automatically), or set RUVO_LOCAL_REPO to a checkout.");
  }

  return install_fresh(profile, *pack, destination, observer);
}

}  // namespace ruvo
