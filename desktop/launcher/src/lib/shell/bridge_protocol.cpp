#include "shell/bridge_protocol.hpp"

namespace ruvo {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

BridgeAnswer bridge_value(const nlohmann::json& value) {
  return BridgeAnswer{200, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

BridgeAnswer bridge_error(int status, std::string_view message) {
  return BridgeAnswer{status, nlohmann::json(std::string(message))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<std::string> bridge_command_name(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string name;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      name.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      name.push_back(path[i]);
    }
  }
  if (name.empty()) return fail("No command named in the call");
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return fail("Invalid command name");
  return name;
}

std::optional<BridgeAnswer> refuse_before_capability(const BridgeRequest& request) {
  if (request.method != "POST") return bridge_error(405, "Commands must be called with POST");
  if (!request.origin || request.origin->empty())
    return bridge_error(403, "Command calls must carry an Origin");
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
