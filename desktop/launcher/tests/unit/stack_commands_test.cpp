/*
 * Checks the stack commands from the caller's side: the subcommand each one passes to the control
 * script, the input that setters reject, and how open_docker chooses between the script, the
 * Docker starter and the download page. A runtime exists for these tests only once
 * write_control_script has put a script under app(), so leaving that call out selects the
 * no-runtime path. Small shell scripts take the place of the real programs, and their exit status
 * and output drive each result.
 */
#include "core/stack_commands.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "build_config.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

class StackCommands : public RuntimeFixture {};

TEST_F(StackCommands, EachCommandRunsItsSubcommand) {
  write_control_script(app(), "echo \"ran $*\"");
  using Command = std::function<Result<std::string>(const PlatformProfile&, ScriptObserver*)>;
  // The lambdas drop the observer so that setters fit the same signature as the plain commands.
  // Their inputs show that trimming covers Unicode spaces (U+00A0 and U+3000) and touches only the
  // ends: "\tsec ret\n" arrives as "sec ret".
  const std::pair<Command, std::string> cases[] = {
      {stack_stop, "stop"},
      {stack_status, "status"},
      {stack_data, "data"},
      {start_mcp_tunnel, "start-mcp-tunnel"},
      {stop_mcp_tunnel, "stop-mcp-tunnel"},
      {mcp_tunnel_status, "mcp-tunnel-status"},
      {open_docker, "open-docker"},
      {[](const PlatformProfile& p, ScriptObserver*) {
         return set_openai_key(p, "\xC2\xA0 sk-1 \xE3\x80\x80");
       },
       "set-openai-key sk-1"},
      {[](const PlatformProfile& p, ScriptObserver*) {
         return set_google_oauth(p, " id.apps ", "\tsec ret\n");
       },
       "set-google-oauth id.apps sec ret"},
      {[](const PlatformProfile& p, ScriptObserver*) { return set_mcp_public_url(p, " clear "); },
       "set-mcp-public-url clear"},
  };
  for (const auto& [command, expected] : cases) {
    auto result = command(profile_, nullptr);
    ASSERT_TRUE(result) << expected << ": " << result.error();
    EXPECT_EQ(result.value(), "ran " + expected + "\n");
  }
}

TEST_F(StackCommands, WithoutARuntimeTheLookupErrorIsTheResult) {
  // No control script was written, so the lookup fails before anything can run.
  auto result = stack_status(profile_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Ruvo for Mac install not found."));
}

TEST_F(StackCommands, SettersRefuseBlankValuesBeforeAnyLookup) {
  // With a runtime present, a blank value must still never reach the script.
  write_control_script(app());
  struct Case {
    std::function<Result<std::string>()> call;
    std::string error;
  };
  // Blank includes Unicode white space: U+2028 and U+0085 together count as an empty key. For the
  // Google pair, one blank half is enough to refuse both.
  const Case cases[] = {
      {[&] { return set_openai_key(profile_, "   "); }, "API key is required"},
      {[&] { return set_openai_key(profile_, "\xE2\x80\xA8\xC2\x85"); }, "API key is required"},
      {[&] { return set_google_oauth(profile_, "id", " \t"); },
       "Google Client ID and Secret are required"},
      {[&] { return set_google_oauth(profile_, "\xE3\x80\x80", "secret"); },
       "Google Client ID and Secret are required"},
      {[&] { return set_mcp_public_url(profile_, ""); },
       "Paste an https:// tunnel origin, or \"clear\" to reset to localhost."},
  };
  for (const auto& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  // Checked after the loop, so it covers all the refused calls at once.
  EXPECT_TRUE(calls().empty());

  // And with no runtime, validation still comes first.
  fs::remove_all(app());
  // A lookup done first would give the install-not-found error here instead.
  EXPECT_EQ(set_openai_key(profile_, " ").error(), "API key is required");
}

class OpenDocker : public RuntimeFixture {
 protected:
  fs::path opened_log() const { return root() / "opened.log"; }
  // The body's exit status decides whether Docker Desktop counts as started. The opener appends
  // each argument on its own line, so the log shows exactly what was opened.
  void write_start_docker(std::string_view body) {
    write_executable(root() / "machine/start-docker", body);
    write_executable(root() / "machine/opener",
                     "printf '%s\\n' \"$@\" >> '" + opened_log().string() + "'");
  }
};

TEST_F(OpenDocker, StartsDockerDesktopWhenThereIsNoRuntime) {
  write_start_docker("exit 0");
  auto result = open_docker(profile_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), "Opening Docker Desktop\u2026");
  // A successful start must not open the browser as well.
  EXPECT_FALSE(fs::exists(opened_log()));
}

TEST_F(OpenDocker, FallsBackToTheDownloadPage) {
  // The starter runs but exits non-zero, which leads to the download page; a starter that cannot
  // run at all is an error instead, as ReportsAStarterThatCannotRun shows.
  write_start_docker("exit 1");
  auto result = open_docker(profile_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), "Opened Docker Desktop download page.");
  EXPECT_EQ(read_lines(opened_log()), (std::vector<std::string>{build::kDockerDownload}));

  // How the browser fared does not matter.
  fs::remove(root() / "machine/opener");
  EXPECT_EQ(open_docker(profile_).value(), "Opened Docker Desktop download page.");
}

TEST_F(OpenDocker, ReportsAStarterThatCannotRun) {
  // Neither machine/start-docker nor a runtime has been written, so the system's error text comes
  // back and no download page is offered.
  auto result = open_docker(profile_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST_F(OpenDocker, ScriptAnswersWhenARuntimeExists) {
  // This starter would succeed, so getting the script's stderr back shows that the runtime takes
  // precedence and that its failure does not fall through to the starter.
  write_start_docker("exit 0");
  write_control_script(app(), "echo 'no docker here' >&2; exit 3");
  auto result = open_docker(profile_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no docker here\n");
}

}  // namespace
}  // namespace ruvo
