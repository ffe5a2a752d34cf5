#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.hpp"
#include "core/script_runner.hpp"
#include "shell/live_output.hpp"

namespace ruvo {

// What the launcher keeps of its control-script runs while it runs: the lines of the runs the
// launcher page waits on go live to the page, and the end of each subcommand's latest answer is
// kept for a diagnostics report. Shared by the worker (which runs the scripts) and the shell.
class ScriptActivity {
 public:
  // How much of each subcommand's latest answer is kept.
  static constexpr std::size_t kKeptOutputBytes = 16 * 1024;

  // `live` may be null: nothing is then sent anywhere.
  explicit ScriptActivity(LiveOutputChannel* live);

  // An observer for the runs of one call of `command`. Its lines go live only for the commands
  // the launcher page shows in its logs while it waits for them.
  std::unique_ptr<ScriptObserver> observe(std::string command);

  // The latest run of each subcommand, oldest first.
  std::vector<ScriptRunRecord> latest_runs() const;

  void set_last_report(std::filesystem::path file);
  std::optional<std::filesystem::path> last_report() const;

 private:
  class CallObserver;
  void record(ScriptRunRecord run);

  LiveOutputChannel* live_;
  mutable std::mutex mutex_;
  std::vector<ScriptRunRecord> runs_;
  std::optional<std::filesystem::path> last_report_;
};

}  // namespace ruvo
