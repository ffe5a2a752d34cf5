#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

// Runs the control script under `repo_root` with `args` (the subcommand first) and waits for it.
// Success is exit status 0: its standard output, or standard error when that is empty. Anything
// else (another status, a signal) is an error: standard error, or standard output when that is
// empty. Both streams are decoded as UTF-8 with U+FFFD for invalid bytes; nothing is trimmed.
//
// Errors of its own: "Missing <script path>" (nothing started) and
// "Failed to run ruvo-local.sh: <system error>".
Result<std::string> run_script_at(const PlatformProfile& profile,
                                  const std::filesystem::path& repo_root,
                                  const std::vector<std::string>& args);

}  // namespace ruvo
