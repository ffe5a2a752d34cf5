// What a page sends the command bridge before any command runs: the request path naming the
// command, the argument body, and the string arguments taken out of it; and the answers built
// from whatever text comes back. Nothing here runs an operation.
// Input: "path\0body" (or just a body without a NUL).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "shell/bridge_protocol.hpp"

namespace {

using json = nlohmann::json;

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Every answer text must be JSON the page can read, whatever bytes went into it.
void check_answer_text(const std::string& text) {
  if (json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded()) {
    broken("answer is not JSON", text);
  }
}

void check_path(std::string_view path) {
  const auto name = ruvo::bridge_command_name(path);
  if (name) {
    if (name->empty() || name->find('/') != std::string::npos ||
        name->find('\0') != std::string::npos) {
      broken("accepted command name", *name);
    }
  }
  const ruvo::BridgeRequest request{
      .method = "POST", .origin = "app://localhost", .path = std::string(path)};
  const auto refusal = ruvo::refuse_before_capability(request);
  if (refusal.has_value() == name.ok()) broken("refusal disagrees with the name", path);
  if (refusal) check_answer_text(refusal->json);
}

void check_arguments(std::string_view body) {
  const auto args = ruvo::decode_bridge_arguments(body);
  if (!args) {
    check_answer_text(ruvo::bridge_error(400, args.error()).json);
    return;
  }
  if (!args->is_object()) broken("decoded arguments are not an object", body);
  check_answer_text(ruvo::bridge_value(*args).json);

  // The command keys, plus every key the page sent.
  auto check_key = [&](std::string_view key) {
    const auto value = ruvo::string_argument(*args, key, "set_google_oauth");
    const auto found = args->find(key);
    if (value) {
      if (found == args->end() || !found->is_string() || found->get<std::string>() != *value) {
        broken("argument taken from elsewhere", key);
      }
      // The value goes back to the page in answers, e.g. echoed in an error.
      check_answer_text(ruvo::bridge_error(500, *value).json);
      check_answer_text(ruvo::answer_json_text(json(*value)));
    } else {
      if (found != args->end() && found->is_string()) broken("string argument refused", key);
      if (value.error().find("set_google_oauth") == std::string::npos) {
        broken("argument error does not name the command", value.error());
      }
    }
  };
  for (std::string_view key : {"key", "clientId", "clientSecret", "url"}) check_key(key);
  for (const auto& item : args->items()) check_key(item.key());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Raw bytes as an operation's output or error text: answers must stay valid JSON.
  check_answer_text(ruvo::answer_json_text(json(std::string(text))));
  check_answer_text(ruvo::bridge_error(500, text).json);

  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) {
    check_arguments(text);
    return 0;
  }
  check_path(text.substr(0, nul));
  check_arguments(text.substr(nul + 1));
  return 0;
}
