#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

// Where the control script sits below a repo root.
inline constexpr const char* kControlScriptRelativePath = "local/scripts/ruvo-local.sh";

// Every lookup below reads the environment and the file system afresh; nothing is cached, so an
// install or an environment change takes effect on the next call.

// The per-user data folder: RUVO_LOCAL_DATA, else the profile's folder in the data home its
// variable names (an absolute XDG_DATA_HOME on Linux), else HOME joined with the profile's folder,
// else ./local/data. Creates nothing.
std::filesystem::path data_root(const PlatformProfile& profile);

// Makes the data folder when it is missing (its parents as the system makes folders) and keeps it
// the user's alone: created 0700, and one found open to others has their permissions taken away.
// Only the folder itself: what lies below it (the stack's own folders among them) is left as it is.
// A symbolic link in its place is not followed, so the folder it leads to keeps its permissions.
// Errors are the system's text.
Status ensure_data_folder(const PlatformProfile& profile);

// `path` made absolute against the working directory, or unchanged when that fails.
std::filesystem::path as_seen_by_launcher(const std::filesystem::path& path);

// The data folder as the launcher page shows it: absolute, with HOME written as "~" when the
// folder lies inside it, and always valid UTF-8.
std::string shown_data_folder(const PlatformProfile& profile);

// The installed runtime: the data folder's `app`.
std::filesystem::path installed_app_root(const PlatformProfile& profile);

// Whether `dir` holds the control script (symbolic links followed; any kind of entry counts).
bool script_exists(const std::filesystem::path& dir);

// RUVO_LOCAL_REPO, when it names a directory holding the control script.
std::optional<std::filesystem::path> repo_root_from_environment();

// The directory holding the control script: RUVO_LOCAL_REPO, else the checkout the launcher was
// built from (canonical), else the installed runtime.
Result<std::filesystem::path> find_repo_root(const PlatformProfile& profile);

// The first repo root at or below `dir`, searched depth first in listing order, at most five
// levels down. Callers pass depth 0.
std::optional<std::filesystem::path> find_runtime_pack_under(const std::filesystem::path& dir,
                                                             unsigned depth);

// The PATH given to child processes: the profile's fixed directories, then the launcher's own PATH
// entries that are neither empty nor already listed.
std::string enriched_path(const PlatformProfile& profile);

// The first docker candidate that is a regular file (symbolic links followed).
std::optional<std::filesystem::path> resolve_docker_bin(const PlatformProfile& profile);

}  // namespace ruvo
