#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

// Hears about control-script runs while they happen. Called on the thread that runs the script.
class ScriptObserver {
 public:
  virtual ~ScriptObserver() = default;
  // Output of a run of `subcommand`, raw, as it is read. Runs that pass arguments beyond the
  // subcommand (keys and client secrets) are never reported here.
  virtual void output(std::string_view subcommand, OutputStream stream, std::string_view bytes) = 0;
  // A run ended with `result`, the same text its caller gets, except that in runs with arguments
  // every argument's text is masked.
  virtual void finished(std::string_view subcommand, const Result<std::string>& result) = 0;
};

// Runs the control script under `repo_root` with `args` (the subcommand first) and waits for it.
// Success is exit status 0: its standard output, or standard error when that is empty. Anything
// else (another status, a signal) is an error: standard error, or standard output when that is
// empty. Both streams are decoded as UTF-8 with U+FFFD for invalid bytes; nothing is trimmed.
//
// Errors of its own: "Missing <script path>" (nothing started) and
// "Failed to run ruvo-local.sh: <system error>".
//
// `observer`, when given, hears the run's output while it runs and its outcome.
Result<std::string> run_script_at(const PlatformProfile& profile,
                                  const std::filesystem::path& repo_root,
                                  const std::vector<std::string>& args,
                                  ScriptObserver* observer = nullptr);

// `text` with every occurrence of each non-empty argument after the subcommand replaced by a mask.
std::string mask_script_arguments(std::string text, const std::vector<std::string>& args);

}  // namespace ruvo
