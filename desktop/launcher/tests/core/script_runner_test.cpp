#include "core/script_runner.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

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

// Records what an observer hears, and lets a test act on the first output it sees.
class RecordingObserver : public ScriptObserver {
 public:
  std::function<void()> on_first_output;
  std::string out;
  std::string err;
  std::vector<std::string> subcommands;
  std::vector<std::pair<std::string, std::string>> finished_runs;  // subcommand, "ok: …"/"error: …"

  void output(std::string_view subcommand, OutputStream stream, std::string_view bytes) override {
    subcommands.emplace_back(subcommand);
    (stream == OutputStream::kErr ? err : out).append(bytes);
    if (on_first_output) std::exchange(on_first_output, nullptr)();
  }
  void finished(std::string_view subcommand, const Result<std::string>& result) override {
    finished_runs.emplace_back(subcommand, result ? "ok: " + *result : "error: " + result.error());
  }
};

using Runs = std::vector<std::pair<std::string, std::string>>;

// The script prints a line, then waits for a file that only the observer creates: the run can
// only end if its first line reached the observer while the script was still running.
TEST_F(ScriptRunner, ObserverHearsOutputWhileTheScriptRuns) {
  const std::string go = (root() / "go").string();
  write_control_script(repo(),
                       "echo first; echo warned >&2\n"
                       "for i in $(seq 100); do [ -e '" +
                           go +
                           "' ] && break; sleep 0.1; done\n"
                           "[ -e '" +
                           go +
                           "' ] || exit 9\n"
                           "echo second");
  RecordingObserver observer;
  observer.on_first_output = [&] { write_file(go, ""); };
  auto result = run_script_at(profile_, repo(), {"start"}, &observer);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "first\nsecond\n");  // the answer is whole whatever was heard
  EXPECT_EQ(observer.out, "first\nsecond\n");
  EXPECT_EQ(observer.err, "warned\n");
  EXPECT_EQ(observer.finished_runs, (Runs{{"start", "ok: first\nsecond\n"}}));
  for (const auto& subcommand : observer.subcommands) EXPECT_EQ(subcommand, "start");
}

// Runs with arguments carry keys and secrets: nothing is heard while they run, and their outcome
// reaches the observer with every argument masked, while the caller gets the script's own text.
TEST_F(ScriptRunner, RunsWithArgumentsAreHeardOnlyAtTheEndWithArgumentsMasked) {
  write_control_script(repo(), "echo \"saved $2 for $3\"; echo \"bad $3\" >&2; exit ${FAIL:-0}");
  RecordingObserver observer;
  auto result =
      run_script_at(profile_, repo(), {"set-google-oauth", "id-123", "s3cr3t-value"}, &observer);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "saved id-123 for s3cr3t-value\n");
  ScopedEnv failing("FAIL", "1");
  auto failed = run_script_at(profile_, repo(), {"set-openai-key", "sk-live-abc"}, &observer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "bad \n");
  (void)run_script_at(profile_, repo(), {"x", "sk-live-abc", "sk-live-abc"}, &observer);
  EXPECT_TRUE(observer.out.empty());
  EXPECT_TRUE(observer.err.empty());
  EXPECT_EQ(observer.finished_runs, (Runs{{"set-google-oauth", "ok: saved [hidden] for [hidden]\n"},
                                          {"set-openai-key", "error: bad \n"},
                                          {"x", "error: bad [hidden]\n"}}));
}

TEST(MaskScriptArguments, MasksEveryOccurrenceOfEachArgumentButTheSubcommand) {
  EXPECT_EQ(mask_script_arguments("saved x, x-x for set-x", {"set-x", "x"}),
            "saved [hidden], [hidden]-[hidden] for set-[hidden]");
  EXPECT_EQ(mask_script_arguments("abcabc", {"s", "", "abc"}), "[hidden][hidden]");
  EXPECT_EQ(mask_script_arguments("nothing here", {"status"}), "nothing here");
}

TEST_F(ScriptRunner, MissingScriptStartsNothing) {
  fs::create_directories(repo() / "local/scripts");
  auto result = run_script_at(profile_, repo(), {"start"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Missing " + (repo() / "local/scripts/ruvo-local.sh").string());
  EXPECT_FALSE(fs::exists(starts_log()));
}

TEST_F(ScriptRunner, GivesTheScriptItsArgumentsEnvironmentAndFolder) {
  write_control_script(repo(),
                       "printf '%s|' \"$PWD\" \"$RUVO_LOCAL_DATA\" \"$RUVO_LOCAL_REPO\" \"$PATH\" "
                       "\"${DOCKER_BIN-unset}\" \"$KEPT\"; [ -t 0 ] || cat");
  ScopedEnv kept("KEPT", "from launcher");
  ScopedEnv path("PATH", "/usr/bin:/extra");
  {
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
  // The child runs in the repo root; relative paths handed over as they are would point
  // elsewhere.
  write_control_script(repo(), "printf '%s|%s' \"$RUVO_LOCAL_DATA\" \"$RUVO_LOCAL_REPO\"");
  ScopedCwd cwd(root());
  ScopedEnv relative_data("RUVO_LOCAL_DATA", "data");
  auto result = run_script_at(profile_, "repo", {"status"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), data().string() + "|" + repo().string());
}

TEST_F(ScriptRunner, ReportsWhenBashCannotBeStarted) {
  write_control_script(repo());
  profile_.fixed_path_dirs = {(root() / "empty-bin").string()};
  ScopedEnv path("PATH", std::nullopt);
  auto result = run_script_at(profile_, repo(), {"status"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to run ruvo-local.sh: No such file or directory");
}

}  // namespace
}  // namespace ruvo
