#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/local_ui_check.hpp"
#include "core/platform_profile.hpp"
#include "core/readiness_probe.hpp"
#include "core/result.hpp"
#include "core/script_runner.hpp"
#include "core/sign_in_hand_offs.hpp"

namespace ruvo {

// The shell's own commands, named with their plugin so they can never clash with the table's.
inline constexpr std::string_view kShellOpenCommand = "shell:open";
inline constexpr std::string_view kDeepLinkGetCurrentCommand = "deep-link:get-current";
// The launcher page's diagnostics file: write one, and show the folder of the last one written.
inline constexpr std::string_view kSaveDiagnosticsCommand = "diagnostics:save";
inline constexpr std::string_view kRevealDiagnosticsCommand = "diagnostics:reveal";
// Every built-in. They run in the shell, which reaches what the table's operations cannot.
inline constexpr std::array<std::string_view, 4> kBuiltinCommands = {
    kShellOpenCommand, kDeepLinkGetCurrentCommand, kSaveDiagnosticsCommand,
    kRevealDiagnosticsCommand};

// What a command call may reach beyond its arguments.
struct CommandContext {
  const PlatformProfile& profile;
  AppHandle& app;
  // Hears the control-script runs the command makes, when given.
  ScriptObserver* observer = nullptr;
  // The stack's listener on the local UI's port as far as known, kept across calls when given.
  StackListener* stack_listener = nullptr;
  // The loopback port `local_ui_ready` probes: the local UI's own, unless a test points it at a
  // listener of its own.
  std::uint16_t local_ui_port = kLocalUiProbePort;
  // Told of each page `open_url` sends to the system browser, when given.
  SignInHandOffs* sign_in_hand_offs = nullptr;
};

// A command's success value (a string, a boolean, an onboarding state object or null) or its
// error text, both passed to the page unchanged.
using CommandAnswer = Result<nlohmann::json>;

// The application commands' names, in table order.
std::span<const std::string_view> command_names();

// Whether the launcher page follows the control script's lines of the command `name` as they come;
// never for a built-in.
bool command_output_is_live(std::string_view name);

// Runs the application command `name` with the call's JSON argument object. Returns nullopt when
// the table has no such command; nothing runs then, and the bridge answers with its own text.
// A call whose arguments are not an object, or lack a string under one of the command's keys, is
// refused with an argument error before the operation runs. Blocks until the operation returns.
std::optional<CommandAnswer> run_command(const CommandContext& context, std::string_view name,
                                         const nlohmann::json& args);

// The string under `key` of a call's argument object, or the bridge's argument error naming the
// key and `command`.
Result<std::string> string_argument(const nlohmann::json& args, std::string_view key,
                                    std::string_view command);

// The JSON text of an answer for the bridge. Invalid UTF-8 (which no operation should produce)
// is replaced rather than allowed to throw.
std::string answer_json_text(const nlohmann::json& value);

}  // namespace ruvo
