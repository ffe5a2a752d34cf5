/*
 * Checks the text that diagnostics_report builds and the file that write_diagnostics saves from
 * it. Each test first sets up what the report will find, such as a control script, an environment
 * variable or a docker executable made of shell lines, then looks for exact fragments in the
 * result. A DiagnosticsInput carries what only a running launcher knows, namely its page log and
 * its script runs; left empty, it stands for a report asked for on the command line.
 */
#include "core/diagnostics.hpp"

#include <gtest/gtest.h>

#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

class Diagnostics : public RuntimeFixture {
 protected:
  fs::path repo() const { return root() / "repo"; }
};

TEST_F(Diagnostics, ReportHoldsTheScriptsAnswersTheRunsAndThePageLog) {
  write_control_script(repo(),
                       "case $1 in status) echo 'docker=up env=ok api=down';; "
                       "preflight) echo '{\"api_up\":false}';; esac");
  ScopedEnv repo_env("RUVO_LOCAL_REPO", repo().string());
  // The run's tail is 13 characters long while its total is given as 90000, so the heading must
  // read "last 13 of 90000 bytes".
  const DiagnosticsInput input{
      std::vector<std::string>{"install: [10:00:00] Installing the Ruvo runtime…"},
      std::vector<ScriptRunRecord>{{"start", "stack_start", std::chrono::system_clock::now(), false,
                                    "tail of start", 90000}},
  };
  const std::string report = diagnostics_report(profile_, input);
  // Each fragment is searched for by itself, so their order is not checked. The run's heading is
  // split around its end time, which changes with every test run.
  for (const std::string& expected : std::vector<std::string>{
           "Ruvo for Mac diagnostics\n", "Data folder: " + (root() / "data").string() + "\n",
           "Repo root: " + repo().string() + "\n", "Docker executable: (not found)\n",
           "\n== preflight ==\n{\"api_up\":false}\n", "\n== status ==\ndocker=up env=ok api=down\n",
           "-- start (stack_start), ended ", ", failed, last 13 of 90000 bytes --\ntail of start\n",
           "\n== Launcher page log ==\ninstall: [10:00:00] Installing the Ruvo runtime…\n"}) {
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n---\n" << report;
  }
}

TEST_F(Diagnostics, CommandLineReportSaysWhatItCannotKnowAndIsPrivateToTheUser) {
  // Without a path the function picks the file itself, below the profile's data folder.
  const auto written = write_diagnostics(profile_, DiagnosticsInput{}, std::nullopt);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->parent_path(), root() / "data" / "diagnostics");
  EXPECT_EQ(mode_of(*written), fs::perms(0600));
  const std::string report = read_file(*written);
  EXPECT_NE(report.find("Repo root: (none) "), std::string::npos) << report;
  EXPECT_NE(report.find("latest run of each subcommand ==\n(not available: written from the "
                        "command line)\n"),
            std::string::npos)
      << report;

  // A named file is replaced whole; a folder that does not exist is an error, not created.
  const fs::path named = root() / "report.txt";
  // The file exists beforehand, so the write has to get past old content instead of creating a new
  // file.
  write_file(named, "old content that is longer than nothing");
  ASSERT_TRUE(write_diagnostics(profile_, DiagnosticsInput{}, named));
  EXPECT_TRUE(read_file(named).starts_with("Ruvo for Mac diagnostics\n"));
  const auto nowhere =
      write_diagnostics(profile_, DiagnosticsInput{}, root() / "no/such/dir/r.txt");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "Could not save diagnostics: No such file or directory");
}

// A query of docker that hangs, having started a helper that ignores SIGTERM, is cut off at its
// time limit with everything it started, and the report goes on.
TEST_F(Diagnostics, AQueryWithNoAnswerEndsWithWhatItStarted) {
  const fs::path pids = root() / "pids";
  // The client version query writes down its own pid and its helper's, then waits for the helper.
  // An ignored SIGTERM stays ignored across exec, and exec keeps the pid, so $! names the sleep
  // itself. Every other query answers 1.0 at once.
  write_executable(root() / "machine/app-bin/docker",
                   "if [ \"$*\" = 'version --format {{.Client.Version}}' ]; then\n"
                   "  (trap '' TERM; exec sleep 600) &\n"
                   "  echo $$ >> '" +
                       pids.string() + "'; echo $! >> '" + pids.string() +
                       "'\n"
                       "  wait\n"
                       "fi\n"
                       "echo 1.0");
  const std::string report = diagnostics_report(profile_, DiagnosticsInput{});
  // The server line straight after the timeout shows that one lost answer does not end the report.
  // The wait is real, so this test takes about ten seconds.
  EXPECT_NE(report.find("Docker client version: (no answer within 10 s)\n"
                        "Docker server version: 1.0\n"),
            std::string::npos)
      << report;
  const std::vector<pid_t> started = wait_for_pids(pids, 2);
  // Both pids must be there, the query's and the helper's, or the check below would miss a
  // survivor.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(all_ended(started));
}

}  // namespace
}  // namespace ruvo
