#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/local_ui_check.hpp"
#include "core/platform_profile.hpp"
#include "core/sign_in_hand_offs.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/script_activity.hpp"

namespace ruvo {

// The addresses of the latest deep-link delivery. Written where deliveries arrive, read by the
// `deep-link:get-current` command on the worker.
class DeepLinkDeliveries {
 public:
  void record(std::vector<std::string> addresses);
  // The latest delivery's addresses, or nothing before the first one.
  std::optional<std::vector<std::string>> latest() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> latest_;
};

// Everything a command call may reach. Owned jointly by the shell and the worker's jobs.
struct CommandEnvironment {
  PlatformProfile profile;
  AppHandle& app;
  const DeepLinkDeliveries& deep_links;
  ScriptActivity& activity;
  StackListener& stack_listener;
  // Told of each page the open commands send to the system browser.
  SignInHandOffs& sign_in_hand_offs;
};

// The most lines of the page's log a diagnostics report takes, and the longest line kept.
inline constexpr std::size_t kDiagnosticsPageLines = 300;
inline constexpr std::size_t kDiagnosticsPageLineBytes = 2000;

// Runs one command the capability has granted: the shell's built-ins, or the application's
// command table. Blocks until the operation returns; call it on the worker only.
BridgeAnswer run_granted_command(const CommandEnvironment& environment, const std::string& name,
                                 const nlohmann::json& args);

}  // namespace ruvo
