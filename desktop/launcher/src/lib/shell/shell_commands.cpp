#include "shell/shell_commands.hpp"

#include <utility>

#include "core/capability.hpp"
#include "core/command_table.hpp"
#include "core/open_command.hpp"

namespace ruvo {
namespace {

// Operation failures and argument errors alike: the page only needs "not 2xx" and the text.
constexpr int kCommandFailedStatus = 500;
constexpr int kUnknownCommandStatus = 404;

BridgeAnswer answer_of(const Result<nlohmann::json>& result) {
  if (result) return bridge_value(*result);
  return bridge_error(kCommandFailedStatus, result.error());
}

}  // namespace

void DeepLinkDeliveries::record(std::vector<std::string> addresses) {
  std::lock_guard lock(mutex_);
  latest_ = std::move(addresses);
}

std::optional<std::vector<std::string>> DeepLinkDeliveries::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

BridgeAnswer run_granted_command(const CommandEnvironment& environment, const std::string& name,
                                 const nlohmann::json& args) {
  if (name == kShellOpenCommand) return answer_of(run_shell_open(environment.profile, args));
  if (name == kDeepLinkGetCurrentCommand) {
    auto latest = environment.deep_links.latest();
    return bridge_value(latest ? nlohmann::json(*latest) : nlohmann::json(nullptr));
  }
  const CommandContext context{environment.profile, environment.app};
  auto answer = run_command(context, name, args);
  if (!answer) return bridge_error(kUnknownCommandStatus, command_not_found_message(name));
  return answer_of(*answer);
}

}  // namespace ruvo
