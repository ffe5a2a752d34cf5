#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

// The end of the latest output of one control-script subcommand, as the launcher kept it.
struct ScriptRunRecord {
  std::string subcommand;
  std::string command;  // the launcher command that ran it, when known
  std::chrono::system_clock::time_point ended;
  bool succeeded = false;
  std::string output_tail;       // the last part of its result text
  std::size_t output_bytes = 0;  // the whole result text's length
};

// What a report adds to what it finds out for itself.
struct DiagnosticsInput {
  // The launcher page's last log lines; nothing when written from the command line.
  std::optional<std::vector<std::string>> page_log;
  // The control script's latest runs, per subcommand; nothing when written from the command line.
  std::optional<std::vector<ScriptRunRecord>> script_runs;
};

// The report as text: launcher version, platform, data folder and repo root, the docker executable
// with its client and server versions, the compose flavour, the preflight record, `status`, who
// holds port 3000, and the input's page log and script runs. Secrets have no way in: the env file
// is never read, setters' arguments are masked before a run is kept, and sign-in callbacks never
// reach the page or the script.
std::string diagnostics_report(const PlatformProfile& profile, const DiagnosticsInput& input);

// Where a report goes when no file is named: the data folder's `diagnostics`, one file per report,
// named by the local time.
std::filesystem::path default_diagnostics_path(const PlatformProfile& profile,
                                               std::chrono::system_clock::time_point now);

// Writes the report to `file` (or the default path), readable by the user alone, replacing a
// file already there. Gives the file's absolute path.
Result<std::filesystem::path> write_diagnostics(const PlatformProfile& profile,
                                                const DiagnosticsInput& input,
                                                std::optional<std::filesystem::path> file);

}  // namespace ruvo
