/*
 * Checks the rules that turn a page's request into a command call and its outcome into JSON, with
 * no window or worker involved. The tests follow a request through the early refusal, the decoding
 * of its path into a command name and the decoding of its body into arguments. Values and errors
 * then leave as JSON texts, even when their bytes are not valid UTF-8.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruvo {
namespace {

TEST(BridgeProtocol, RefusesBeforeTheCapabilityWhatNoPageMayCall) {
  struct Case {
    BridgeRequest request;
    int status;
  };
  // Each row breaks a single rule: the method, the origin, where an empty one counts as missing,
  // or the path, where an escaped slash is refused like an empty name.
  const Case cases[] = {
      {{"GET", "app://localhost", "/stack_stop"}, 405},
      {{"OPTIONS", "app://localhost", "/stack_stop"}, 405},
      {{"POST", std::nullopt, "/stack_stop"}, 403},
      {{"POST", "", "/stack_stop"}, 403},
      {{"POST", "app://localhost", "/"}, 404},
      {{"POST", "app://localhost", ""}, 404},
      {{"POST", "app://localhost", "/a%2Fb"}, 404},
  };
  for (const auto& [request, status] : cases) {
    auto refusal = refuse_before_capability(request);
    ASSERT_TRUE(refusal) << request.method << " " << request.path;
    EXPECT_EQ(refusal->status, status) << request.method << " " << request.path;
    EXPECT_FALSE(refusal->ok());
    EXPECT_EQ(refusal->json.front(), '"') << "the error travels as a JSON string";
  }
  EXPECT_FALSE(refuse_before_capability({"POST", "http://127.0.0.1:3000", "/stack_status"}));
}

TEST(BridgeProtocol, CommandNamesArePercentDecoded) {
  EXPECT_EQ(bridge_command_name("/shell%3Aopen").value(), "shell:open");
  EXPECT_EQ(bridge_command_name("/shell:open").value(), "shell:open");
  EXPECT_EQ(bridge_command_name("/stack_status").value(), "stack_status");
  // A percent sign without two hex digits after it stays as written, but an escape that decodes to
  // a NUL byte leaves no name at all.
  EXPECT_EQ(bridge_command_name("/bad%zz").value(), "bad%zz");
  EXPECT_FALSE(bridge_command_name("/nul%00byte"));
}

TEST(BridgeProtocol, ArgumentsMustBeOneBoundedJsonObject) {
  // An empty body is not valid JSON, yet stands for a call without arguments.
  EXPECT_EQ(decode_bridge_arguments("").value(), nlohmann::json::object());
  EXPECT_EQ(decode_bridge_arguments(R"({"key":"sk"})").value()["key"], "sk");

  struct Case {
    std::string body;
    std::string error;
  };
  // The last body is well-formed JSON ten bytes over the limit, so only its size can refuse it.
  const Case refused[] = {
      {"{not json", "Command arguments are not valid JSON"},
      {"[1,2]", "Command arguments must be a JSON object"},
      {"\"text\"", "Command arguments must be a JSON object"},
      {"null", "Command arguments must be a JSON object"},
      {R"({"key":")" + std::string(kMaxBridgeBodyBytes, 'x') + "\"}",
       "Command arguments are too large"},
  };
  for (const auto& [body, error] : refused) {
    auto decoded = decode_bridge_arguments(body);
    ASSERT_FALSE(decoded) << body.substr(0, 20);
    EXPECT_EQ(decoded.error(), error);
  }
}

TEST(BridgeProtocol, AnswersCarryValuesAndErrorTextsAsJson) {
  EXPECT_EQ(bridge_value(nullptr).json, "null");
  EXPECT_EQ(bridge_value(false).json, "false");
  EXPECT_EQ(bridge_value("done\n").json, R"("done\n")");
  const auto error = bridge_error(500, "Failed to run ruvo-local.sh: \"x\"");
  EXPECT_EQ(error.status, 500);
  // Parsing the text back shows that the quotes inside the message were escaped.
  EXPECT_EQ(nlohmann::json::parse(error.json), "Failed to run ruvo-local.sh: \"x\"");
}

TEST(BridgeProtocol, InvalidUtf8ReachesThePageAsReplacementCharacters) {
  // A child process may print anything; its answer must still be JSON the page can read, each
  // ill-formed byte turned into U+FFFD rather than an exception or a dropped answer.
  EXPECT_EQ(bridge_value(std::string("ok \xff\xfe")).json, "\"ok \xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(bridge_value(nlohmann::json{{"text", "a\xc3"}}).json, "{\"text\":\"a\xEF\xBF\xBD\"}");
  const auto error = bridge_error(500, "Failed: \x80");
  EXPECT_EQ(error.json, "\"Failed: \xEF\xBF\xBD\"");
  EXPECT_EQ(nlohmann::json::parse(error.json), "Failed: \uFFFD");
}

}  // namespace
}  // namespace ruvo
