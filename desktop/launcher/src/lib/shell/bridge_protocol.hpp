#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ruvo {

// Argument bodies beyond this are refused unread: no command takes more than a few short strings.
inline constexpr std::size_t kMaxBridgeBodyBytes = 1024 * 1024;

// One answer of the command bridge: an HTTP status and a JSON text (the value on success, a JSON
// string holding the error text otherwise).
struct BridgeAnswer {
  int status = 200;
  std::string json;

  bool ok() const { return status >= 200 && status < 300; }
};

BridgeAnswer bridge_value(const nlohmann::json& value);
BridgeAnswer bridge_error(int status, std::string_view message);

// What the bridge knows of a request before any command runs.
struct BridgeRequest {
  std::string method;
  std::optional<std::string> origin;  // the Origin header, when sent
  std::string path;                   // the request path, e.g. "/stack_status" (percent-encoded)
};

// The command a request names: its path without the leading "/", percent-decoded. Fails when the
// path names no command.
Result<std::string> bridge_command_name(std::string_view path);

// The checks made before the capability: a POST with an Origin naming a command. A refusal is the
// answer to send; nothing has run.
std::optional<BridgeAnswer> refuse_before_capability(const BridgeRequest& request);

// Decodes the argument object. An empty body counts as no arguments; anything else must be a
// JSON object no larger than kMaxBridgeBodyBytes.
Result<nlohmann::json> decode_bridge_arguments(std::string_view body);

}  // namespace ruvo
