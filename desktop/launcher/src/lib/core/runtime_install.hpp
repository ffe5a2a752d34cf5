#pragma once

#include <filesystem>
#include <string>

#include "core/app_handle.hpp"
#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

// Makes a runtime available: creates the stack's data directories, then prepares an existing repo
// root with `bootstrap`, or copies the runtime pack out of the bundle into the data folder's `app`
// first. Gives "Using install at <root>" or "Installed Ruvo for Mac runtime to <app>".
Result<std::string> ensure_install(const PlatformProfile& profile, const AppHandle& app);

// Copies the tree below `source` into `destination` (created with its parents). Regular files keep
// their permission bits and replace files already there; directories recurse; symbolic links and
// special files are skipped. The first failure stops the copy and is returned as the system's
// error text; what was copied before stays.
Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination);

}  // namespace ruvo
