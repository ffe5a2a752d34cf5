#include "core/command_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_listener.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using runtime_testing::FakeAppHandle;
using runtime_testing::RuntimeFixture;
using runtime_testing::ScopedEnv;
using runtime_testing::write_executable;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The operations are the real ones: a temporary data folder, and a control script under a repo
// named by RUVO_LOCAL_REPO that logs each call and echoes its arguments.
class CommandTable : public RuntimeFixture {
 protected:
  void install_repo(std::string_view body = "echo \"$*\"") {
    write_control_script(repo(), body);
    repo_env_.emplace("RUVO_LOCAL_REPO", repo().string());
  }
  fs::path repo() const { return root() / "repo"; }

  std::optional<CommandAnswer> run(std::string_view name, const json& args = json::object()) {
    return run_command(CommandContext{profile_, app_}, name, args);
  }

  FakeAppHandle app_{std::nullopt};
  std::optional<ScopedEnv> repo_env_;
};

TEST_F(CommandTable, HoldsTheNineteenCommands) {
  EXPECT_THAT(command_names(),
              ElementsAre("preflight", "onboarding_state", "complete_onboarding", "ensure_install",
                          "stack_start", "stack_stop", "stack_status", "stack_data",
                          "start_mcp_tunnel", "stop_mcp_tunnel", "mcp_tunnel_status", "open_docker",
                          "set_openai_key", "set_google_oauth", "set_mcp_public_url",
                          "local_ui_ready", "show_local_ui", "stack_open", "open_url"));
}

TEST_F(CommandTable, UnknownNamesAreReportedAndRunNothing) {
  install_repo();
  for (std::string_view name : {"foo", "Stack_Stop", "stack_stop ", "shell:open", ""}) {
    EXPECT_FALSE(run(name).has_value()) << name;
  }
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(CommandTable, BadArgumentsAreRefusedInTableOrderWithoutRunning) {
  install_repo();
  struct Case {
    std::string_view command;
    json args;
    std::string_view error;
  };
  const Case cases[] = {
      {"set_google_oauth",
       {{"client_id", "id"}, {"clientSecret", "secret"}},
       "Command set_google_oauth: the argument clientId is missing"},
      {"set_google_oauth",
       {{"clientId", 7}, {"clientSecret", "secret"}},
       "Command set_google_oauth: the argument clientId must be a string"},
      {"set_google_oauth", json::object(),
       "Command set_google_oauth: the argument clientId is missing"},
      {"set_google_oauth",
       {{"clientId", "id"}, {"clientSecret", nullptr}},
       "Command set_google_oauth: the argument clientSecret must be a string"},
      {"set_openai_key",
       {{"key", json::array({"k"})}},
       "Command set_openai_key: the argument key must be a string"},
      {"open_url", json::object(), "Command open_url: the argument url is missing"},
      {"set_mcp_public_url", json::array({"https://x.example"}),
       "Command set_mcp_public_url: the arguments must be a JSON object"},
      {"stack_stop", "stop", "Command stack_stop: the arguments must be a JSON object"},
  };
  for (const Case& c : cases) {
    std::optional<CommandAnswer> answer = run(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command;
    ASSERT_FALSE(*answer) << c.command << " " << c.args;
    EXPECT_EQ(answer->error(), c.error);
  }
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(CommandTable, ArgumentsReachTheScriptInTableOrderAndAnswersPassThrough) {
  install_repo();
  struct Case {
    std::string_view command;
    json args;
    std::string_view answer;
  };
  const Case cases[] = {
      {"set_google_oauth",
       {{"clientSecret", "secret"}, {"clientId", " id "}, {"extra", 1}},
       "set-google-oauth id secret\n"},
      {"set_openai_key", {{"key", "sk-1"}}, "set-openai-key sk-1\n"},
      {"set_mcp_public_url",
       {{"url", "https://t.example"}},
       "set-mcp-public-url https://t.example\n"},
      {"stack_stop", json::object(), "stop\n"},
      {"stack_status", {{"ignored", true}}, "status\n"},
      {"stack_data", json::object(), "data\n"},
      {"start_mcp_tunnel", json::object(), "start-mcp-tunnel\n"},
      {"stop_mcp_tunnel", json::object(), "stop-mcp-tunnel\n"},
      {"mcp_tunnel_status", json::object(), "mcp-tunnel-status\n"},
      {"preflight", json::object(), "preflight\n"},
      {"open_docker", json::object(), "open-docker\n"},
  };
  for (const Case& c : cases) {
    std::optional<CommandAnswer> answer = run(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command;
    ASSERT_TRUE(*answer) << c.command << ": " << answer->error();
    EXPECT_EQ(**answer, json(c.answer)) << c.command;
  }
}

TEST_F(CommandTable, OperationErrorsPassThroughUnchanged) {
  // No repo anywhere: the lookup's own error text, and nothing is run.
  std::optional<CommandAnswer> missing = run("stack_stop");
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(*missing);
  EXPECT_THAT(missing->error(), ::testing::StartsWith("Ruvo for Mac install not found."));

  std::optional<CommandAnswer> blank = run("set_openai_key", {{"key", "   "}});
  ASSERT_FALSE(*blank);
  EXPECT_EQ(blank->error(), "API key is required");

  install_repo("echo 'docker=down'; echo 'stack failed: port in use' >&2; exit 1");
  std::optional<CommandAnswer> failed = run("stack_stop");
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error(), "stack failed: port in use\n");

  std::optional<CommandAnswer> refused = run("open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), "Only http(s) URLs are allowed");
}

TEST_F(CommandTable, OpenUrlAnswersNullOnceTheOpenerHasRun) {
  write_executable(root() / "machine/opener", "echo \"$1\" >> '" + calls_log().string() + "'");
  std::optional<CommandAnswer> answer = run("open_url", {{"url", " https://ruvo.app/docs "}});
  ASSERT_TRUE(answer.has_value() && *answer) << (answer ? answer->error() : "unknown");
  EXPECT_TRUE((*answer)->is_null());
  EXPECT_THAT(calls(), ElementsAre("https://ruvo.app/docs"));
}

TEST_F(CommandTable, OnboardingAnswersAreObjectsWithCompletedFirst) {
  std::optional<CommandAnswer> before = run("onboarding_state");
  ASSERT_TRUE(before.has_value() && *before);
  EXPECT_EQ(answer_json_text(**before), R"({"completed":false,"completed_at":null})");

  std::optional<CommandAnswer> completed = run("complete_onboarding");
  ASSERT_TRUE(completed.has_value() && *completed) << (completed ? completed->error() : "");
  EXPECT_THAT(answer_json_text(**completed),
              ::testing::MatchesRegex(R"(\{"completed":true,"completed_at":"[0-9]+"\})"));
  EXPECT_EQ(**run("onboarding_state"), **completed);
}

TEST_F(CommandTable, LocalUiReadyAnswersWhetherTheLocalUiPortTakesConnections) {
  EXPECT_EQ((CommandContext{profile_, app_}.local_ui_port), 3000);

  testing_support::LoopbackListener listener(4);
  const std::uint16_t closed = testing_support::closed_port();
  struct Case {
    std::uint16_t port;
    json args;
    bool ready;
  };
  const Case cases[] = {
      {listener.port(), json::object(), true},
      {listener.port(), {{"anything", 1}}, true},  // arguments play no part
      {closed, json::object(), false},
  };
  for (const Case& c : cases) {
    CommandContext context{profile_, app_};
    context.local_ui_port = c.port;
    std::optional<CommandAnswer> answer = run_command(context, "local_ui_ready", c.args);
    ASSERT_TRUE(answer.has_value() && *answer) << c.port;
    EXPECT_EQ(**answer, json(c.ready)) << c.port;
  }
}

TEST(CommandAnswerText, InvalidUtf8IsReplacedInsteadOfThrowing) {
  EXPECT_EQ(answer_json_text(json("a\xff")), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(answer_json_text(json(nullptr)), "null");
}

// String answers take a faster escaper than the JSON library's; the text it writes must be the
// library's, byte for byte, and read back as the same string.
TEST(CommandAnswerText, StringAnswersAreWrittenAsTheJsonLibraryWritesThem) {
  std::string every_control_character;
  for (char c = 0; c < 0x20; ++c) every_control_character += c;
  const std::vector<std::string> texts = {
      "",
      "Ruvo is running",
      "line one\nline two\r\n\ttabbed",
      R"(quote " and backslash \ and slash /)",
      every_control_character + "\x7f",
      "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x90\xB3 \xE2\x80\x94",
      "\\\"\n",
      std::string("nul \0 inside", 13),
  };
  for (const std::string& text : texts) {
    const std::string written = answer_json_text(json(text));
    EXPECT_EQ(written, json(text).dump()) << testing::PrintToString(text);
    EXPECT_EQ(json::parse(written), json(text)) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace ruvo
