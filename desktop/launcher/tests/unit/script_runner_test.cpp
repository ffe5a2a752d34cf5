/*
 * Exercises run_script_at against small bash scripts written into a temporary repo, checking which
 * text comes back, what the child process receives and how a failed start is reported. Each test
 * writes a control script, runs it through the fixture's profile_ and compares the returned value
 * or error. The fixture's bash wrapper logs the start and then hands over to /bin/bash, so the log
 * shows what was launched while the script still runs normally.
 */
#include "core/script_runner.hpp"

#include <gtest/gtest.h>

#include "core/paths.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

// Puts a `bash` that records each start first in the child's PATH, so a test sees whether (and
// how) the runner started anything.
class ScriptRunner : public RuntimeFixture {
 protected:
  ScriptRunner() {
    write_executable(root() / "fake-bin/bash", "echo \"started $*\" >> '" + starts_log().string() +
                                                   "'\nexec /bin/bash \"$@\"");
    // The wrapper's folder must come first; with /bin ahead of it the real bash would be found and
    // nothing would be logged.
    profile_.fixed_path_dirs = {(root() / "fake-bin").string(), "/usr/bin", "/bin"};
  }
  fs::path repo() const { return root() / "repo"; }
  fs::path starts_log() const { return root() / "starts.log"; }
};

TEST_F(ScriptRunner, ChoosesTheTextByExitStatusAndStream) {
  struct Case {
    std::string body;
    bool ok;
    std::string text;
  };
  // Success prefers stdout and failure prefers stderr, each falling back to the other stream when
  // its own is empty. In the last case the invalid byte ff and the cut-off sequence e2 82 each
  // become one U+FFFD, while the A after them survives.
  const Case cases[] = {
      {"printf 'api=up\\n'; echo note >&2", true, "api=up\n"},
      {"echo 'only on stderr' >&2", true, "only on stderr\n"},  // stdout empty: stderr
      {"true", true, ""},
      {"echo docker=down; exit 1", false, "docker=down\n"},  // stderr empty: stdout
      {"echo out; echo 'the failure' >&2; exit 2", false, "the failure\n"},
      {"exit 7", false, ""},
      {"echo partial; echo dying >&2; kill -TERM $$", false, "dying\n"},  // a signal is failure
      {"printf '  spaced\\n\\n'", true, "  spaced\n\n"},                  // nothing trimmed
      {"printf 'ok \\xff\\xe2\\x82A'", true,
       "ok \xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},
  };
  for (const auto& c : cases) {
    write_control_script(repo(), c.body);
    auto result = run_script_at(profile_, repo(), {"status"});
    ASSERT_EQ(result.ok(), c.ok) << c.body;
    EXPECT_EQ(result.ok() ? result.value() : result.error(), c.text) << c.body;
  }
}

TEST_F(ScriptRunner, MissingScriptStartsNothing) {
  // The folder exists, so the script file is the one thing absent.
  fs::create_directories(repo() / "local/scripts");
  auto result = run_script_at(profile_, repo(), {"start"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Missing " + (repo() / "local/scripts/ruvo-local.sh").string());
  EXPECT_FALSE(fs::exists(starts_log()));
}

TEST_F(ScriptRunner, GivesTheScriptItsArgumentsEnvironmentAndFolder) {
  // The trailing cat copies whatever stdin holds, so the exact match below also proves that the
  // script's input is empty.
  write_control_script(repo(),
                       "printf '%s|' \"$PWD\" \"$RUVO_LOCAL_DATA\" \"$RUVO_LOCAL_REPO\" \"$PATH\" "
                       "\"${DOCKER_BIN-unset}\" \"$KEPT\"; [ -t 0 ] || cat");
  ScopedEnv kept("KEPT", "from launcher");
  // The fixed folders lead and the inherited PATH follows without repeats: /usr/bin is in both
  // lists and appears once, leaving /extra at the end.
  ScopedEnv path("PATH", "/usr/bin:/extra");
  {
    // No docker executable has been created yet, so the inherited value is expected to pass
    // through unchanged.
    ScopedEnv inherited("DOCKER_BIN", "/inherited/docker");
    auto result = run_script_at(profile_, repo(), {"set-google-oauth", "id 1", "se cret"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value(), repo().string() + "|" + data().string() + "|" + repo().string() +
                                  "|" + root().string() + "/fake-bin:/usr/bin:/bin:/extra|" +
                                  "/inherited/docker|from launcher|");
  }
  EXPECT_EQ(read_lines(starts_log()).back(), "started " +
                                                 (repo() / kControlScriptRelativePath).string() +
                                                 " set-google-oauth id 1 se cret");
  EXPECT_EQ(calls().back(), "set-google-oauth id 1 se cret");

  // A docker executable the launcher finds replaces an inherited DOCKER_BIN.
  write_file(root() / "machine/local-bin/docker", "");
  write_control_script(repo(), "printf '%s' \"$DOCKER_BIN\"");
  ScopedEnv inherited("DOCKER_BIN", "/inherited/docker");
  EXPECT_EQ(run_script_at(profile_, repo(), {"status"}).value(),
            (root() / "machine/local-bin/docker").string());
}

TEST_F(ScriptRunner, RelativeLocationsReachTheScriptAsTheLauncherMeantThem) {
  // The child runs in the repo root; relative paths handed over as they are would point elsewhere.
  write_control_script(repo(), "printf '%s|%s' \"$RUVO_LOCAL_DATA\" \"$RUVO_LOCAL_REPO\"");
  // From root(), "repo" and "data" name the fixture's own folders, so the expected output is their
  // absolute paths.
  ScopedCwd cwd(root());
  ScopedEnv relative_data("RUVO_LOCAL_DATA", "data");
  auto result = run_script_at(profile_, "repo", {"status"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), data().string() + "|" + repo().string());
}

TEST_F(ScriptRunner, ReportsWhenBashCannotBeStarted) {
  // The script has to exist, or the run would stop at the missing-script error before trying bash.
  write_control_script(repo());
  profile_.fixed_path_dirs = {(root() / "empty-bin").string()};
  ScopedEnv path("PATH", std::nullopt);
  auto result = run_script_at(profile_, repo(), {"status"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to run ruvo-local.sh: No such file or directory");
}

}  // namespace
}  // namespace ruvo
