#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "core/platform_profile.hpp"
#include "core/result.hpp"
#include "core/script_runner.hpp"

namespace ruvo {

// The file at a runtime pack's root that names its version, written when the pack is staged.
inline constexpr const char* kRuntimeVersionFile = "VERSION";

// Makes a runtime available: creates the stack's data directories, then prepares an existing repo
// root with `bootstrap`, or copies the runtime pack out of the bundle into the data folder's `app`
// first. Gives "Using install at <root>" or "Installed Ruvo for Mac runtime to <app>".
//
// An installed runtime (not one named by RUVO_LOCAL_REPO) whose version differs from the bundled
// pack's, or that has none while the pack has one, is brought up to the pack first: `app` then
// holds exactly the pack's files, the data folders and the env file beside it untouched. That
// gives "Updated Ruvo for Mac runtime at <app> to version <version>", or "Failed updating
// runtime: " and the system's text. `observer` hears the `bootstrap` run.
Result<std::string> ensure_install(const PlatformProfile& profile, const AppHandle& app,
                                   ScriptObserver* observer = nullptr);

// The version named by `root`'s version file: its first line without surrounding whitespace, when
// that is one to 128 visible ASCII characters; none otherwise.
std::optional<std::string> runtime_version(const std::filesystem::path& root);

// Updates the runtime at `destination` to `pack` in place: removes what the pack lacks, copies the
// pack over it, makes the control scripts executable. The version file goes first and comes back
// only with a complete copy.
Status refresh_install(const std::filesystem::path& pack, const std::filesystem::path& destination);

// Copies the tree below `source` into `destination` (created with its parents). Regular files keep
// their permission bits and replace files already there; directories recurse; symbolic links and
// special files are skipped. A link already standing in the destination is replaced, never
// written or copied through. The first failure stops the copy and is returned as the system's
// error text; what was copied before stays.
Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination);

}  // namespace ruvo
