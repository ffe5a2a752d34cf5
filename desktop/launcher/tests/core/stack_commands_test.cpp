/*
 * Runs the stack commands against small shell scripts and checks the text they return or the error
 * they fail with. A test writes a control script at `app()` to act as the runtime, or leaves it
 * out, and then passes the fixture's `profile_` to the command. With a control script in place the
 * command's arguments go to it; without one, `run_in_repo` fails and `open_docker` tries to start
 * an engine itself. The Docker tests put scripts under `root()/machine` for the starter, the
 * opener and the service manager, and the logs those scripts write show what was run. Scripts
 * therefore have to be written before the command is called.
 */
#include "core/stack_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "build_config.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

// No control script exists when a test begins, which the lookup-error test relies on; tests that
// need a runtime write one themselves.
class StackCommands : public RuntimeFixture {};

TEST_F(StackCommands, EachCommandRunsItsSubcommand) {
  // The script echoes its arguments, so the result shows what the command passed. `$*` joins them
  // with spaces, so "sec ret" as one argument looks the same here as two.
  write_control_script(app(), "echo \"ran $*\"");
  using Command = std::function<Result<std::string>(const PlatformProfile&, ScriptObserver*)>;
  // The lambdas give every command the same signature; `open_docker` already has it. The setters
  // are called without an observer, so their lambdas ignore that parameter.
  const std::pair<Command, std::string> cases[] = {
      {[](const PlatformProfile& p, ScriptObserver* o) { return run_in_repo(p, {"status"}, o); },
       "status"},
      {open_docker, "open-docker"},
      {[](const PlatformProfile& p, ScriptObserver*) {
         // The bytes are U+00A0 and U+3000, so trimming ASCII blanks alone would leave them around
         // `sk-1`.
         return set_openai_key(p, "\xC2\xA0 sk-1 \xE3\x80\x80");
       },
       "set-openai-key sk-1"},
      {[](const PlatformProfile& p, ScriptObserver*) {
         // Only the ends are trimmed: the space inside "sec ret" has to survive.
         return set_google_oauth(p, " id.apps ", "\tsec ret\n");
       },
       "set-google-oauth id.apps sec ret"},
      {[](const PlatformProfile& p, ScriptObserver*) { return set_mcp_public_url(p, " clear "); },
       "set-mcp-public-url clear"},
  };
  for (const auto& [command, expected] : cases) {
    auto result = command(profile_, nullptr);
    ASSERT_TRUE(result) << expected << ": " << result.error();
    // The newline that `echo` adds is kept in the result, so "status" gives "ran status\n".
    EXPECT_EQ(result.value(), "ran " + expected + "\n");
  }
}

TEST_F(StackCommands, WithoutARuntimeTheLookupErrorIsTheResult) {
  auto result = run_in_repo(profile_, {"status"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Ruvo for Mac install not found."));
}

TEST_F(StackCommands, SettersRefuseBlankValuesBeforeAnyLookup) {
  // With a runtime present, a blank value must still never reach the script.
  write_control_script(app());
  // The call is stored rather than made here, so that each setter runs inside the loop, next to
  // its own check.
  struct Case {
    std::function<Result<std::string>()> call;
    std::string error;
  };
  // The escaped bytes are U+2028, U+0085 and U+3000, which are Unicode white space and so count as
  // blank. For the OAuth pair, one blank half is enough to refuse both.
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
  // Checked once after the loop: a script run by any of the cases would have left an entry.
  EXPECT_TRUE(calls().empty());

  // And with no runtime, validation still comes first.
  fs::remove_all(app());
  // A lookup made first would fail with the install error now that `app()` is gone, so this text
  // proves the order.
  EXPECT_EQ(set_openai_key(profile_, " ").error(), "API key is required");
}

class OpenDocker : public RuntimeFixture {
 protected:
  fs::path opened_log() const { return root() / "opened.log"; }
  // `body` decides how the starter exits. The opener appends each of its arguments on a line of
  // its own, so the log exists only once the opener has run.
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
  EXPECT_FALSE(fs::exists(opened_log()));
}

TEST_F(OpenDocker, FallsBackToTheDownloadPage) {
  // A starter that runs but exits non-zero is what leads to the download page.
  write_start_docker("exit 1");
  auto result = open_docker(profile_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), "Opened Docker Desktop download page.");
  // One line in the log means that the opener got the address as its only argument.
  EXPECT_EQ(read_lines(opened_log()), (std::vector<std::string>{build::kDockerDownload}));

  // How the browser fared does not matter.
  fs::remove(root() / "machine/opener");
  EXPECT_EQ(open_docker(profile_).value(), "Opened Docker Desktop download page.");
}

TEST_F(OpenDocker, ReportsAStarterThatCannotRun) {
  // No starter has been written, so it cannot be launched at all. That is reported as the system's
  // error text, unlike a non-zero exit, which falls back to the download page.
  auto result = open_docker(profile_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST_F(OpenDocker, ScriptAnswersWhenARuntimeExists) {
  // This starter would succeed, so the failure below can only come from the control script.
  write_start_docker("exit 0");
  write_control_script(app(), "echo 'no docker here' >&2; exit 3");
  auto result = open_docker(profile_);
  ASSERT_FALSE(result);
  // The script's stderr becomes the error as it stands, newline included; the exit status 3 does
  // not appear in it.
  EXPECT_EQ(result.error(), "no docker here\n");
}

// A Linux machine: the engine list, and a service manager standing in for systemctl that logs
// what it is asked and answers for each unit with the status the test gives (5, "not installed",
// for a unit it was given none).
class OpenDockerOnLinux : public OpenDocker {
 protected:
  // Only the engine list comes from the Linux profile; the rest of `profile_` stays as the fixture
  // set it. The service manager's path is set but no script is written there until `answer` is
  // called.
  OpenDockerOnLinux() {
    profile_.docker_engines = linux_profile().docker_engines;
    profile_.service_manager = (root() / "machine/systemctl").string();
  }
  // Writes the service manager script. It logs its arguments first, because the `case` branches
  // exit, and then picks a branch by the last argument, the unit. The space in `${@: -1}` matters:
  // without it the shell reads a default value instead of the last argument.
  void answer(const std::map<std::string, int>& statuses) {
    std::string cases;
    for (const auto& [unit, status] : statuses) {
      // `{"docker", 1}` becomes `docker) exit 1 ;;`. A pattern matches the whole word, so it does
      // not also answer for `docker.service`.
      cases += "  " + unit + ") exit " + std::to_string(status) + " ;;\n";
    }
    write_executable(
        root() / "machine/systemctl",
        "printf '%s\\n' \"$*\" >> '" + calls_log().string() + "'\n" + "case \"${@: -1}\" in\n" +
            cases + "esac\n" +
            "echo \"Failed to start ${@: -1}.service: Unit ${@: -1}.service not found.\" "
            ">&2\nexit 5");
  }
};

TEST_F(OpenDockerOnLinux, StartsTheFirstInstalledEngineOrSaysWhatToRun) {
  // The order in which units are tried. Each case expects the first `asked` entries of this list,
  // so a skipped or extra attempt fails as well.
  const std::vector<std::string> every = {"--user start docker-desktop", "--user start docker",
                                          "start docker.service", "--user start podman.socket"};
  struct Case {
    const char* what;
    std::map<std::string, int> statuses;
    Result<std::string> expected;
    std::size_t asked;
  };
  // Status 5 and the user units' status 1 both let the search go on to the next unit, and a 0 ends
  // it. When nothing starts, the error depends on what was seen: `docker.service` answering 4 is
  // reported as an engine that could not be started, even though Podman is still tried after it,
  // while 5 from all four units means none is installed.
  const std::vector<Case> cases = {
      {"Docker Desktop", {{"docker-desktop", 0}}, std::string("Starting Docker Desktop\u2026"), 1},
      {"the system's engine",
       {{"docker.service", 0}},
       std::string("Starting Docker Engine\u2026"),
       3},
      {"no user service manager, a system engine",
       {{"docker-desktop", 1}, {"docker", 1}, {"docker.service", 0}},
       std::string("Starting Docker Engine\u2026"),
       3},
      {"polkit refuses",
       {{"docker.service", 4}},
       fail("Docker Engine could not be started: run \u201csudo systemctl start "
            "docker.service\u201d "
            "in a terminal, then click Check again."),
       4},
      {"Podman's socket that will not start",
       {{"podman.socket", 1}},
       fail(
           "Podman could not be started: run \u201csystemctl --user start podman.socket\u201d in a "
           "terminal, then click Check again."),
       4},
      {"nothing installed",
       {},
       fail("No Docker engine is installed: install Docker Engine with \u201csudo apt install "
            "docker.io\u201d, then click Check again."),
       4},
  };
  for (const Case& c : cases) {
    // The script appends to the log, so lines of the previous case would otherwise be counted in
    // this one.
    fs::remove(calls_log());
    answer(c.statuses);
    auto result = open_docker(profile_);
    // Has to be fatal: the next check reads the value or the error of both results according to
    // this flag.
    ASSERT_EQ(result.ok(), c.expected.ok()) << c.what;
    EXPECT_EQ(result.ok() ? *result : result.error(),
              c.expected.ok() ? *c.expected : c.expected.error())
        << c.what;
    EXPECT_EQ(calls(), std::vector<std::string>(every.begin(), every.begin() + c.asked)) << c.what;
  }
  EXPECT_FALSE(fs::exists(opened_log()));
}

TEST_F(OpenDockerOnLinux, SaysSoWhenThereIsNoServiceManager) {
  // `answer` has not been called, so the path in `service_manager` leads to nothing and the error
  // quotes it.
  auto result = open_docker(profile_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Docker could not be started, as " + profile_.service_manager +
                                " is missing here: start your engine in a terminal (for Docker "
                                "Engine, \u201csudo dockerd\u201d), then click Check again.");
}

}  // namespace
}  // namespace ruvo
