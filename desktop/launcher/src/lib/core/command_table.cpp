/*
 * Maps a command name and its JSON arguments to an operation and turns the outcome into a JSON
 * answer. A constexpr table holds one row per command, and lookup, the name list and the
 * live-output query all read it, so a new command needs only a new row. A call finds its row,
 * decodes the listed keys into strings, then runs either a control-script subcommand or the row's
 * function. The answer overloads bring the different result types to one form. Serialization is a
 * separate last step, with a fast path for an answer that is a single string.
 */
#include "core/command_table.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/onboarding.hpp"
#include "core/preflight.hpp"
#include "core/readiness_probe.hpp"
#include "core/runtime_install.hpp"
#include "core/stack_commands.hpp"
#include "core/system_opener.hpp"
#include "core/utf8_text.hpp"
#include "core/window_navigation.hpp"

namespace ruvo {
namespace {

using json = nlohmann::json;
using Arguments = std::vector<std::string>;

// The overloads let each row wrap its operation's result without naming its type. A failure keeps
// its error text unchanged; here a success becomes a JSON string, even when the text itself looks
// like JSON.
CommandAnswer answer(Result<std::string> result) {
  if (!result) return fail(result.error());
  return json(std::move(result).value());
}

CommandAnswer answer(Result<OnboardingState> result) {
  if (!result) return fail(result.error());
  return json(*result);
}

// A Status carries no value, so success is answered with JSON null.
CommandAnswer answer(Status status) {
  if (!status) return fail(status.error());
  return json(nullptr);
}

// One row a command. A row names either the control-script subcommand it runs in the repo root
// (such commands take no arguments) or its operation, which receives the values of `keys`, decoded
// in that order.
struct Command {
  std::string_view name;
  // Unused slots stay empty, and decoding stops at the first empty one, so keys must be filled
  // from the front.
  std::array<std::string_view, 2> keys{};
  // The launcher page waits on the command and follows the control script's lines as they come.
  bool live_output = false;
  std::string_view subcommand{};
  CommandAnswer (*run)(const CommandContext&, const Arguments&) = nullptr;
};

// The size must equal the number of rows. Too many rows do not compile, and a missing one leaves a
// default row with neither subcommand nor function, which the static_assert below rejects.
constexpr std::array<Command, 19> kCommands = {{
    {.name = "preflight",
     .run = [](const CommandContext& c,
               const Arguments&) { return answer(preflight(c.profile, c.observer)); }},
    {.name = "onboarding_state",
     .run = [](const CommandContext& c,
               const Arguments&) { return answer(onboarding_state(c.profile)); }},
    {.name = "complete_onboarding",
     .run = [](const CommandContext& c,
               const Arguments&) { return answer(complete_onboarding(c.profile)); }},
    {.name = "ensure_install",
     .live_output = true,
     .run = [](const CommandContext& c,
               const Arguments&) { return answer(ensure_install(c.profile, c.app, c.observer)); }},
    {.name = "stack_start",
     .live_output = true,
     .run =
         [](const CommandContext& c, const Arguments&) {
           // Taken before the start, so that the listener can tell what was already listening from
           // what appeared afterwards. The second snapshot is made only after a successful start
           // with a listener present.
           const ListenerIds before = local_ui_listeners();
           auto started = stack_start(c.profile, c.app, c.observer);
           if (started && c.stack_listener) c.stack_listener->started(before, local_ui_listeners());
           return answer(std::move(started));
         }},
    {.name = "stack_stop", .live_output = true, .subcommand = "stop"},
    {.name = "stack_status", .subcommand = "status"},
    {.name = "stack_data", .live_output = true, .subcommand = "data"},
    {.name = "start_mcp_tunnel", .subcommand = "start-mcp-tunnel"},
    {.name = "stop_mcp_tunnel", .subcommand = "stop-mcp-tunnel"},
    {.name = "mcp_tunnel_status", .subcommand = "mcp-tunnel-status"},
    {.name = "open_docker",
     .live_output = true,
     .run = [](const CommandContext& c,
               const Arguments&) { return answer(open_docker(c.profile, c.observer)); }},
    {.name = "set_openai_key",
     .keys = {"key"},
     .run = [](const CommandContext& c,
               const Arguments& a) { return answer(set_openai_key(c.profile, a[0], c.observer)); }},
    {.name = "set_google_oauth",
     .keys = {"clientId", "clientSecret"},
     .run =
         [](const CommandContext& c, const Arguments& a) {
           // The indexes follow the order of the row's keys: a[0] is clientId and a[1] is
           // clientSecret. Reordering the keys without the indexes would swap them silently.
           return answer(set_google_oauth(c.profile, a[0], a[1], c.observer));
         }},
    {.name = "set_mcp_public_url",
     .keys = {"url"},
     .run =
         [](const CommandContext& c, const Arguments& a) {
           return answer(set_mcp_public_url(c.profile, a[0], c.observer));
         }},
    {.name = "local_ui_ready",
     .run = [](const CommandContext& c, const Arguments&) -> CommandAnswer {
       return json(tcp_port_open(kLocalUiProbeAddress, c.local_ui_port, kLocalUiProbeTimeout));
     }},
    {.name = "show_local_ui",
     .run =
         [](const CommandContext& c, const Arguments&) {
           return answer(show_local_ui(c.profile, c.app, c.stack_listener));
         }},
    {.name = "stack_open",
     .run =
         [](const CommandContext& c, const Arguments&) {
           return answer(stack_open(c.profile, c.app, c.stack_listener));
         }},
    {.name = "open_url",
     .keys = {"url"},
     .run =
         [](const CommandContext& c, const Arguments& a) {
           Status opened = open_system_url(c.profile, a[0]);
           // Only a URL that was opened successfully is noted.
           if (opened && c.sign_in_hand_offs) {
             c.sign_in_hand_offs->noted(a[0], SignInHandOffs::Clock::now());
           }
           return answer(std::move(opened));
         }},
}};

// Every row is one of the two kinds, and a subcommand takes nothing from the page.
constexpr bool rows_are_well_formed() {
  for (const Command& command : kCommands) {
    // The two sides are equal when a row has both a subcommand and a function, or neither; both
    // are refused.
    if (command.subcommand.empty() == (command.run == nullptr)) return false;
    if (!command.subcommand.empty() && !command.keys[0].empty()) return false;
  }
  return true;
}
static_assert(rows_are_well_formed());

// Exact, case-sensitive match, or null for an unknown name. The pointer refers to the static
// table, so it never dangles.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Built at compile time from the table, so the span handed out by command_names() stays valid for
// the whole run and keeps the row order.
constexpr std::array<std::string_view, kCommands.size()> kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

// For example "Command open_url: the argument url is missing".
std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view problem) {
  std::string text = "Command ";
  text.append(command).append(": the argument ").append(key).append(" ").append(problem);
  return text;
}

std::string arguments_not_an_object(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(": the arguments must be a JSON object");
  return text;
}

// Valid UTF-8 text as a JSON string literal, escaped as the JSON library escapes it (quote,
// backslash and control characters; everything else as it stands). Control scripts can answer
// with hundreds of megabytes, which the library's escaper walks one character at a time; this one
// copies each run that needs no escape in one piece.
std::string json_string_literal(std::string_view text) {
  std::string literal;
  // Room for the text, its two quotes and some escapes: 800 bytes reserve 902. More escapes only
  // cost a reallocation.
  literal.reserve(text.size() + text.size() / 8 + 2);
  literal += '"';
  std::size_t run_start = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed, and
    // UTF-8 text would be taken for control characters.
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Flushes the plain run before the escape. For ab"c, position 2 appends ab, the run restarts
    // at 3, and c is appended after the loop.
    literal.append(text.substr(run_start, pos - run_start));
    run_start = pos + 1;
    switch (byte) {
      case '"':
        literal += "\\\"";
        break;
      case '\\':
        literal += "\\\\";
        break;
      case '\b':
        literal += "\\b";
        break;
      case '\f':
        literal += "\\f";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\t':
        literal += "\\t";
        break;
      default: {
        constexpr std::string_view kHex = "0123456789abcdef";
        literal += "\\u00";
        literal += kHex[byte >> 4];
        literal += kHex[byte & 0x0F];
      }
    }
  }
  // When the text ends in an escaped character, run_start equals its size and this appends
  // nothing.
  literal.append(text.substr(run_start));
  literal += '"';
  return literal;
}

}  // namespace

std::span<const std::string_view> command_names() {
  return kCommandNames;
}

// An empty string is accepted; only a missing key or a value of another type is refused.
Result<std::string> string_argument(const json& args, std::string_view key,
                                    std::string_view command) {
  if (!args.is_object()) return fail(arguments_not_an_object(command));
  auto found = args.find(key);
  if (found == args.end()) return fail(argument_error(key, command, "is missing"));
  if (!found->is_string()) return fail(argument_error(key, command, "must be a string"));
  return found->get<std::string>();
}

// Returns nullopt only for an unknown name, which keeps that case apart from a known command that
// failed.
std::optional<CommandAnswer> run_command(const CommandContext& context, std::string_view name,
                                         const json& args) {
  const Command* command = find_command(name);
  if (command == nullptr) return std::nullopt;

  // Checked here as well because a command without keys never reaches string_argument. Members the
  // row doesn't list are ignored.
  if (!args.is_object()) {
    return CommandAnswer(fail(arguments_not_an_object(name)));
  }
  Arguments decoded;
  for (std::string_view key : command->keys) {
    if (key.empty()) break;
    Result<std::string> value = string_argument(args, key, name);
    // The first bad argument ends the call before anything runs, so a row's function can index its
    // values without checking.
    if (!value) return CommandAnswer(fail(value.error()));
    decoded.push_back(std::move(value).value());
  }
  if (!command->subcommand.empty()) {
    return answer(
        run_in_repo(context.profile, {std::string(command->subcommand)}, context.observer));
  }
  // Not null here: the static_assert guarantees a function for each row without a subcommand.
  return command->run(context, decoded);
}

bool command_output_is_live(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->live_output;
}

std::string answer_json_text(const json& value) {
  // get_ptr gives null for anything but a string, so objects and arrays go to the library, as does
  // text with invalid UTF-8.
  if (const auto* text = value.get_ptr<const std::string*>(); text && is_valid_utf8(*text)) {
    return json_string_literal(*text);
  }
  // Compact output on one line. The replace handler substitutes U+FFFD for invalid bytes, where
  // the default handler would throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ruvo
