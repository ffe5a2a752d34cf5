/*
 * Works out where the launcher's data, runtime and tools lie from environment variables, the
 * platform profile and the file system. data_root is the base: creating the folder, showing its
 * name and locating the installed runtime all start from it. The searches for a repo root share
 * one test, script_exists, and accept a directory only when the control script is there.
 */
#include "core/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/system_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace fs = std::filesystem;

namespace {

// The variable's value when it is set and valid UTF-8; anything else counts as unset.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

fs::path data_root(const PlatformProfile& profile) {
  if (auto data = unicode_env("RUVO_LOCAL_DATA")) return fs::path(*data);
  if (!profile.data_home_variable.empty()) {
    // Taken as raw bytes, like HOME; a relative or empty value is ignored.
    const char* data_home = std::getenv(profile.data_home_variable.c_str());
    if (data_home != nullptr && data_home[0] == '/')
      return fs::path(data_home) / profile.data_folder_in_data_home;
  }
  if (const char* home = std::getenv("HOME"))
    return fs::path(home) / profile.data_folder_below_home;
  return fs::path("./local/data");
}

Status ensure_data_folder(const PlatformProfile& profile) {
  fs::path folder = data_root(profile);
  // For "/x/data/" the file name is empty and the parent is "/x/data". Left so, the folder itself
  // would be created as a parent, without the 0700 mode, and the slash would make the open below
  // follow a link.
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing slash
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(ec.message());
  // A folder that is already there is no failure; its permissions are dealt with below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));

  // Changed through a descriptor of the folder itself, opened without following a link.
  UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) {
    // Saved at once, since the link check that follows may change errno. A link in the folder's
    // place counts as success and is left alone.
    const int error = errno;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) return {};
    return fail(system_error_text(error));
  }
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) return fail(system_error_text(errno));
  constexpr mode_t kNotTheUsers = S_IRWXG | S_IRWXO | S_ISUID | S_ISGID | S_ISVTX;
  if ((status.st_mode & kNotTheUsers) == 0) return {};
  // Only takes permissions away: 0755 becomes 0700, and 0550 becomes 0500 without gaining the
  // user's write bit.
  if (::fchmod(opened.get(), status.st_mode & S_IRWXU) != 0) return fail(system_error_text(errno));
  return {};
}

fs::path as_seen_by_launcher(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

std::string shown_data_folder(const PlatformProfile& profile) {
  const fs::path folder = as_seen_by_launcher(data_root(profile)).lexically_normal();
  std::string shown = folder.string();
  if (const char* home_variable = std::getenv("HOME")) {
    // Compared component by component, so /home/ann does not shorten /home/anna.
    const fs::path home = fs::path(home_variable).lexically_normal();
    // With HOME /home/ann, the folder /home/anna/data gives "../anna/data" and stays absolute,
    // while HOME itself gives "." and shows as "~". A HOME of "/" is left out, as every absolute
    // path lies below it.
    const fs::path below = folder.lexically_relative(home);
    if (home.is_absolute() && home != home.root_path() && !below.empty() &&
        *below.begin() != "..") {
      shown = below == "." ? "~" : (fs::path("~") / below).string();
    }
  }
  return decode_utf8_lossy(shown);
}

fs::path installed_app_root(const PlatformProfile& profile) {
  return data_root(profile) / "app";
}

bool script_exists(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / kControlScriptRelativePath, ec);
}

std::optional<fs::path> repo_root_from_environment() {
  if (auto repo = unicode_env("RUVO_LOCAL_REPO")) {
    fs::path candidate(*repo);
    // A variable that leads to no script is passed over, so find_repo_root goes on to its next
    // source instead of failing.
    if (script_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<fs::path> find_repo_root(const PlatformProfile& profile) {
  if (auto repo = repo_root_from_environment()) return *repo;

  const fs::path checkout = profile.build_source_dir / ".." / "..";
  if (script_exists(checkout)) {
    std::error_code ec;
    // Resolves the two ".." steps and any links, so callers get a plain absolute path.
    fs::path canonical = fs::canonical(checkout, ec);
    if (ec) return fail(ec.message());
    return canonical;
  }

  fs::path installed = installed_app_root(profile);
  if (script_exists(installed)) return installed;

  return fail(
      "Ruvo for Mac install not found. Completing first-run setup should install the runtime "
      "pack.");
}

std::optional<fs::path> find_runtime_pack_under(const fs::path& dir, unsigned depth) {
  // Depths 0 to 5 are examined. The bound also ends the descent when linked directories form a
  // loop, since is_directory follows links.
  if (depth > 5) return std::nullopt;
  if (script_exists(dir)) return dir;

  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec) return std::nullopt;
  // A listing error ends the scan of this directory alone, and the caller goes on with its next
  // entry; an entry whose type cannot be read is skipped.
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!entries->is_directory(type_ec)) continue;
    if (auto found = find_runtime_pack_under(entries->path(), depth + 1)) return found;
  }
  return std::nullopt;
}

std::string enriched_path(const PlatformProfile& profile) {
  // The list holds views, not copies, so launcher_path must stay alive until the joined string is
  // built.
  std::vector<std::string_view> dirs(profile.fixed_path_dirs.begin(),
                                     profile.fixed_path_dirs.end());
  const std::optional<std::string> launcher_path = unicode_env("PATH");
  const std::string_view pieces = launcher_path ? std::string_view(*launcher_path) : "";

  std::size_t start = 0;
  // At the last piece colon equals the size, so start moves one past it and the loop ends. With
  // "/usr/bin" fixed, a PATH of "/usr/bin::/opt/x:/opt/x" yields "/usr/bin:/opt/x".
  while (start <= pieces.size()) {
    std::size_t colon = pieces.find(':', start);
    if (colon == std::string_view::npos) colon = pieces.size();
    const std::string_view piece = pieces.substr(start, colon - start);
    start = colon + 1;
    if (piece.empty()) continue;
    if (std::find(dirs.begin(), dirs.end(), piece) != dirs.end()) continue;
    dirs.push_back(piece);
  }

  std::string joined;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) joined += ':';
    joined += dirs[i];
  }
  return joined;
}

std::optional<fs::path> resolve_docker_bin(const PlatformProfile& profile) {
  for (const auto& candidate : profile.docker_candidates) {
    std::error_code ec;
    // A candidate that cannot be examined counts as no match, and the next one is tried.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace ruvo
