#include "core/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using runtime_testing::all_ended;
using runtime_testing::TempDir;
using runtime_testing::wait_for_pids;
using runtime_testing::write_executable;

ChildCommand bash(std::string script) {
  ChildCommand command;
  command.argv = {"/bin/bash", "-c", std::move(script)};
  return command;
}

TEST(ChildProcess, CapturesBothStreamsSeparatelyWithTheExitCode) {
  auto ran = run_child(bash("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "out");
  EXPECT_EQ(ran->err, "err");
  EXPECT_FALSE(ran->status.signaled);
  EXPECT_EQ(ran->status.code, 3);
  EXPECT_EQ(describe_exit(ran->status), "exit status: 3");
}

TEST(ChildProcess, ReportsTheSignalThatEndedTheChild) {
  auto ran = run_child(bash("echo before; kill -KILL $$"));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "before\n");
  EXPECT_TRUE(ran->status.signaled);
  EXPECT_EQ(ran->status.code, SIGKILL);
  EXPECT_FALSE(ran->status.success());
  EXPECT_EQ(describe_exit(ran->status), "signal: 9 (SIGKILL)");
  EXPECT_EQ(describe_exit({true, SIGTERM}), "signal: 15 (SIGTERM)");
}

TEST(ChildProcess, DrainsLargeOutputOnBothStreamsWithoutStalling) {
  // All of stderr first, then all of stdout: a reader that waited on stdout alone would leave the
  // child blocked on a full stderr pipe forever.
  constexpr std::size_t k64MiB = 64u << 20;
  auto ran =
      run_child(bash("head -c 67108864 /dev/zero | tr '\\0' e >&2; "
                     "head -c 67108864 /dev/zero | tr '\\0' o"));
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(ran->status.success());
  ASSERT_EQ(ran->out.size(), k64MiB);
  ASSERT_EQ(ran->err.size(), k64MiB);
  EXPECT_EQ(ran->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(ran->err.find_first_not_of('e'), std::string::npos);

  ChildCommand drained = bash("head -c 67108864 /dev/zero >&2; head -c 67108864 /dev/zero");
  drained.output = ChildOutput::kDrain;
  auto discarded = run_child(drained);
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_TRUE(discarded->status.success());
  EXPECT_TRUE(discarded->out.empty());
  EXPECT_TRUE(discarded->err.empty());
}

// The listener sees every byte, per stream, as the captured text ends up; drained output too.
TEST(ChildProcess, OutputListenerHearsEveryChunkOfBothStreams) {
  for (ChildOutput mode : {ChildOutput::kCapture, ChildOutput::kDrain}) {
    std::string heard_out;
    std::string heard_err;
    ChildCommand command = bash("head -c 300000 /dev/zero | tr '\\0' o; echo e >&2; echo end");
    command.output = mode;
    command.on_output = [&](OutputStream stream, std::string_view bytes) {
      (stream == OutputStream::kErr ? heard_err : heard_out).append(bytes);
    };
    auto ran = run_child(command);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(heard_out, std::string(300000, 'o') + "end\n");
    EXPECT_EQ(heard_err, "e\n");
    if (mode == ChildOutput::kCapture) {
      EXPECT_EQ(ran->out, heard_out);
    }
  }
}

TEST(ChildProcess, ATimeLimitKillsAChildThatRunsOn) {
  for (const char* script : {"echo started; exec sleep 30", "exec >&- 2>&-; exec sleep 30"}) {
    ChildCommand command = bash(script);
    command.time_limit = std::chrono::milliseconds(300);
    auto ran = run_child(command);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(ran->timed_out) << script;
    EXPECT_TRUE(ran->status.signaled) << script;
    EXPECT_EQ(ran->status.code, SIGTERM) << script;
  }
  ChildCommand quick = bash("echo done");
  quick.time_limit = std::chrono::seconds(30);
  auto ran = run_child(quick);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(ran->timed_out);
  EXPECT_EQ(ran->out, "done\n");
}

TEST(ChildProcess, ChildSeesOnlyStandardDescriptorsAndNullInput) {
  // Descriptors the launcher holds without close-on-exec must not reach the child either.
  int leaky_pipe[2];
  ASSERT_EQ(::pipe(leaky_pipe), 0);
  const int leaky_file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky_file, 0);

  // Another process lists the shell's descriptors, so the listing's own handle is not among them.
  // (No pipeline: the shell would hold the pipe's descriptors while it sets it up.)
  auto ran = run_child(bash("find /proc/$$/fd -mindepth 1 -printf '%f %l\\n'; cat; echo end"));
  ::close(leaky_pipe[0]);
  ::close(leaky_pipe[1]);
  ::close(leaky_file);
  ASSERT_TRUE(ran) << ran.error();

  std::istringstream lines(ran->out);
  std::string fd;
  std::string target;
  std::vector<std::string> fds;
  while (lines >> fd >> target) {
    if (fd == "end") break;
    fds.push_back(fd);
    if (fd == "0") {
      EXPECT_EQ(target, "/dev/null");
    }
  }
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << ran->out;
  EXPECT_TRUE(ran->out.ends_with("end\n"));
}

TEST(ChildProcess, LooksProgramsUpThroughTheChildsPath) {
  TempDir dir;
  write_executable(dir.path() / "only-here/ruvo-test-tool", "echo \"found in $PWD\"");
  std::filesystem::create_directories(dir.path() / "work");

  ChildCommand command;
  command.argv = {"ruvo-test-tool"};
  Environment environment = Environment::current();
  environment.set("PATH", "/nonexistent:" + (dir.path() / "only-here").string());
  command.environment = environment;
  command.working_dir = dir.path() / "work";
  auto ran = run_child(command);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "found in " + (dir.path() / "work").string() + "\n");

  // The launcher's own PATH does not hold the tool, so without the child's PATH nothing is found.
  command.environment.reset();
  auto missing = run_child(command);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ChildProcess, CannotStartErrorsCarryTheSystemText) {
  TempDir dir;
  ChildCommand command;
  command.argv = {(dir.path() / "absent").string()};
  auto absent = run_child(command);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "No such file or directory");

  runtime_testing::write_file(dir.path() / "not-executable", "#!/bin/sh\n");
  command.argv = {(dir.path() / "not-executable").string()};
  auto denied = run_child(command);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Permission denied");

  // An argument with a NUL inside cannot reach the child whole; nothing is started.
  const auto marker = dir.path() / "started";
  ChildCommand with_nul = bash("touch '" + marker.string() + "'");
  with_nul.argv.push_back(std::string("sk-key\0tail", 11));
  auto cut = run_child(with_nul);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Invalid argument");
  EXPECT_FALSE(std::filesystem::exists(marker));

  ChildCommand bad_cwd = bash("true");
  bad_cwd.working_dir = dir.path() / "no-such-dir";
  auto no_dir = run_child(bad_cwd);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "No such file or directory");
}

TEST(ChildProcess, AnAbandonedChildIsKilledAndReaped) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::spawn(bash("sleep 600"));
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    ASSERT_GT(pid, 0);
  }
  // Reaped: the pid no longer names a process (not even a zombie) of ours.
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// What a child started goes with it, at its time limit and when its owner lets it go, even a
// grandchild that ignores SIGTERM and keeps the child's output pipes open.
TEST(ChildProcess, EndingAChildEndsWhatItStarted) {
  for (const bool time_limit : {true, false}) {
    SCOPED_TRACE(time_limit ? "time limit" : "dropped by its owner");
    TempDir dir;
    const fs::path pids = dir.path() / "pids";
    auto child = ChildProcess::spawn(bash("(trap '' TERM; exec sleep 600) & echo $! > '" +
                                          pids.string() + "'; echo started; wait"));
    ASSERT_TRUE(child) << child.error();
    const pid_t child_pid = child->pid();
    const std::vector<pid_t> grandchild = wait_for_pids(pids, 1);
    ASSERT_EQ(grandchild.size(), 1u);

    if (time_limit) {
      auto ran = child.value().wait(std::chrono::milliseconds(300));
      ASSERT_TRUE(ran) << ran.error();
      EXPECT_TRUE(ran->timed_out);
      EXPECT_EQ(ran->out, "started\n");
      EXPECT_TRUE(ran->status.signaled);
      EXPECT_EQ(ran->status.code, SIGTERM);
    } else {
      const ChildProcess dropped = std::move(child).value();
    }
    EXPECT_TRUE(all_ended({child_pid, grandchild.front()}));
  }
}

TEST(ChildProcess, EnvironmentEntriesAreReplacedInPlace) {
  Environment environment;
  environment.set("A", "1");
  environment.set("AB", "2");
  environment.set("A", "3");
  EXPECT_EQ(environment.entries(), (std::vector<std::string>{"A=3", "AB=2"}));
  EXPECT_EQ(environment.get("A"), "3");
  environment.unset("A");
  EXPECT_FALSE(environment.get("A"));
  EXPECT_EQ(environment.get("AB"), "2");
}

}  // namespace
}  // namespace ruvo
