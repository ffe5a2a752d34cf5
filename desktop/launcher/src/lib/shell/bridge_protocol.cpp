/*
 * Checks a bridge call's method, origin, path and body, and packs results into status-and-JSON
 * answers. The functions share no state. CommandBridge::handle runs refuse_before_capability first
 * and decodes the arguments only once the origin is granted.
 */
#include "shell/bridge_protocol.hpp"

#include "core/command_table.hpp"
#include "core/url/encoding.hpp"

namespace ruvo {

BridgeAnswer bridge_value(const nlohmann::json& value) {
  return BridgeAnswer{200, answer_json_text(value)};
}

BridgeAnswer bridge_error(int status, std::string_view message) {
  return BridgeAnswer{status, answer_json_text(std::string(message))};
}

Result<std::string> bridge_command_name(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string name = url_detail::percent_decode(path);
  if (name.empty()) return fail("No command named in the call");
  // Checked after decoding, so `/a%2Fb` becomes `a/b` and is refused. The explicit length 2 keeps
  // the NUL in the set; a bare literal would end before it.
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return fail("Invalid command name");
  return name;
}

std::optional<BridgeAnswer> refuse_before_capability(const BridgeRequest& request) {
  if (request.method != "POST") return bridge_error(405, "Commands must be called with POST");
  if (!request.origin || request.origin->empty())
    return bridge_error(403, "Command calls must carry an Origin");
  // CommandBridge::handle later calls `.value()` on this same name untested, relying on the check
  // here.
  auto name = bridge_command_name(request.path);
  if (!name) return bridge_error(404, name.error());
  return std::nullopt;
}

Result<nlohmann::json> decode_bridge_arguments(std::string_view body) {
  if (body.size() > kMaxBridgeBodyBytes) return fail("Command arguments are too large");
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return nlohmann::json::object();
  auto args = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return fail("Command arguments are not valid JSON");
  if (!args.is_object()) return fail("Command arguments must be a JSON object");
  return args;
}

}  // namespace ruvo
