/*
 * Carries out one bridge command on the worker thread and turns its outcome into a bridge answer.
 * The shell's own commands are matched by name first; other names go to the core's command table
 * with an observer that follows their script runs. Saving a diagnostics report stores its path in
 * the script activity, where a later reveal finds it.
 */
#include "shell/shell_commands.hpp"

#include <utility>

#include "core/capability.hpp"
#include "core/command_table.hpp"
#include "core/diagnostics.hpp"
#include "core/open_command.hpp"
#include "core/system_opener.hpp"
#include "core/utf8_text.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

// Operation failures and argument errors alike: the page only needs "not 2xx" and the text.
constexpr int kCommandFailedStatus = 500;
// Kept for names the core's table does not hold; a known command that fails answers with the
// status above.
constexpr int kUnknownCommandStatus = 404;

BridgeAnswer answer_of(const Result<nlohmann::json>& result) {
  if (result) return bridge_value(*result);
  return bridge_error(kCommandFailedStatus, result.error());
}

// The page's log lines, as it sends them (an array of strings under "pageLog"); only the last
// ones are kept, each cut to a bounded length.
std::vector<std::string> page_log_lines(const nlohmann::json& args) {
  std::vector<std::string> lines;
  const auto found = args.find("pageLog");
  // Missing or malformed page lines give an empty list, so the report is still written.
  if (found == args.end() || !found->is_array()) return lines;
  // Three entries over the limit skip the first three. Entries that are not strings count here
  // too, so fewer lines than the limit may remain.
  const std::size_t skip =
      found->size() > kDiagnosticsPageLines ? found->size() - kDiagnosticsPageLines : 0;
  for (std::size_t i = skip; i < found->size(); ++i) {
    const auto& line = (*found)[i];
    if (!line.is_string()) continue;
    std::string text = line.get<std::string>();
    if (text.size() > kDiagnosticsPageLineBytes) {
      // The cut counts bytes and may split a character, hence the lossy decoding. The ellipsis
      // comes on top of the limit.
      text =
          decode_utf8_lossy(std::string_view(text).substr(0, kDiagnosticsPageLineBytes)) + "\u2026";
    }
    lines.push_back(std::move(text));
  }
  return lines;
}

BridgeAnswer save_diagnostics(const CommandEnvironment& environment, const nlohmann::json& args) {
  DiagnosticsInput input{page_log_lines(args), environment.activity.latest_runs()};
  auto written = write_diagnostics(environment.profile, input, std::nullopt);
  if (!written) return bridge_error(kCommandFailedStatus, written.error());
  // Set only after a successful write, so a failed save leaves the earlier report available to
  // reveal.
  environment.activity.set_last_report(*written);
  return bridge_value(written->string());
}

BridgeAnswer reveal_diagnostics(const CommandEnvironment& environment) {
  // The path lives in memory only, so a report saved before the launcher was restarted is not
  // found.
  const auto report = environment.activity.last_report();
  if (!report) return bridge_error(kCommandFailedStatus, "No diagnostics file has been saved yet.");
  // The folder is what the file manager opens on every platform; the file is the one saved last.
  if (auto shown = hand_to_system_opener(environment.profile, report->parent_path().string());
      !shown) {
    return bridge_error(kCommandFailedStatus, shown.error());
  }
  return bridge_value(nullptr);
}

}  // namespace

void DeepLinkDeliveries::record(std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  // Replaces the previous delivery rather than adding to it.
  latest_ = std::move(addresses);
}

std::optional<std::vector<std::string>> DeepLinkDeliveries::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

BridgeAnswer run_granted_command(const CommandEnvironment& environment, const std::string& name,
                                 const nlohmann::json& args) {
  RUVO_ASSERT_THREAD(kWorker);
  if (name == kShellOpenCommand) {
    return answer_of(run_shell_open(environment.profile, args, &environment.sign_in_hand_offs));
  }
  if (name == kDeepLinkGetCurrentCommand) {
    auto latest = environment.deep_links.latest();
    // No delivery so far becomes null, while a recorded empty delivery becomes an empty array.
    return bridge_value(latest ? nlohmann::json(*latest) : nlohmann::json(nullptr));
  }
  if (name == kSaveDiagnosticsCommand) return save_diagnostics(environment, args);
  if (name == kRevealDiagnosticsCommand) return reveal_diagnostics(environment);
  // Must live until run_command() returns, because the context holds a plain pointer to it.
  const auto observer = environment.activity.observe(name);
  const CommandContext context{.profile = environment.profile,
                               .app = environment.app,
                               .observer = observer.get(),
                               .stack_listener = &environment.stack_listener,
                               .sign_in_hand_offs = &environment.sign_in_hand_offs};
  auto answer = run_command(context, name, args);
  // An empty outer value means the name is unknown; the inner result tells whether the command
  // succeeded.
  if (!answer) return bridge_error(kUnknownCommandStatus, command_not_found_message(name));
  return answer_of(*answer);
}

}  // namespace ruvo
