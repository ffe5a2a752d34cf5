/*
 * Exercises the path of live script output from a pushed line to a delivered batch, with no real
 * threads or timers. Pushing a line queues a flush with the hand-run scheduler, and running that
 * flush hands batches to a recording callback, so a test decides when delivery happens and can
 * inspect the state before and after it. Further tests check which page addresses may receive the
 * output, and how the activity recorder feeds the channel while keeping a bounded record of
 * finished runs.
 */
#include "shell/live_output.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "shell/script_activity.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

// A delivering thread run by hand: scheduled tasks wait until the test runs them.
struct ManualScheduler {
  // Batches are delivered on the UI thread, which the test's thread plays.
  ScopedThreadRole ui_role{ThreadRole::kUi};
  // The delay is only recorded for tests to inspect; run_all ignores it and runs tasks in queue
  // order.
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
  std::vector<std::vector<LiveLine>> batches;

  // The returned callback captures this, so the scheduler has to outlive its use; tests declare it
  // before the channel.
  LiveOutputChannel::Schedule schedule() {
    return [this](std::chrono::milliseconds delay, std::function<void()> task) {
      tasks.emplace_back(delay, std::move(task));
    };
  }
  LiveOutputChannel::Deliver deliver() {
    return [this](const std::vector<LiveLine>& batch) { batches.push_back(batch); };
  }
  void run_all() {
    while (!tasks.empty()) {
      // The task leaves the queue before it runs, because it may schedule a follow-up flush. That
      // one lands in the same queue and the loop picks it up.
      auto task = std::move(tasks.front().second);
      tasks.pop_front();
      task();
    }
  }
};

TEST(LiveOutputChannel, DeliversInOrderInBoundedBatchesOnlyWhenScheduled) {
  ManualScheduler scheduler;
  // Seven lines stay within the bound of 10, so none is dropped, and a batch limit of 3 splits
  // them 3 + 3 + 1, hence the three batches below.
  LiveOutputChannel channel(scheduler.schedule(), scheduler.deliver(), {100ms, 3, 10});
  for (int i = 0; i < 7; ++i) channel.push("stack_start", OutputStream::kOut, std::to_string(i));
  EXPECT_TRUE(scheduler.batches.empty());  // nothing goes out from the pushing thread
  ASSERT_EQ(scheduler.tasks.size(), 1u);   // one flush pending, however many lines
  EXPECT_EQ(scheduler.tasks.front().first, 100ms);
  scheduler.run_all();
  ASSERT_EQ(scheduler.batches.size(), 3u);
  std::vector<std::string> texts;
  for (const auto& batch : scheduler.batches) {
    EXPECT_LE(batch.size(), 3u);
    for (const auto& line : batch) texts.push_back(line.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
}

TEST(LiveOutputChannel, LinesBeyondTheBoundAreCountedWhereTheyWentMissing) {
  ManualScheduler scheduler;
  LiveOutputChannel channel(scheduler.schedule(), scheduler.deliver(), {100ms, 4, 4});
  // No flush runs during the loop, so the first 4 lines fill the bound and the other 996 are only
  // counted.
  for (int i = 0; i < 1000; ++i) channel.push("stack_start", OutputStream::kErr, "x");
  scheduler.run_all();
  channel.push("stack_start", OutputStream::kOut, "after");
  scheduler.run_all();
  std::vector<LiveLine> all;
  // Batches are flattened because the position of the skip entry among the lines matters here, not
  // how they were split.
  for (const auto& batch : scheduler.batches) all.insert(all.end(), batch.begin(), batch.end());
  ASSERT_EQ(all.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i].text, "x");
  EXPECT_EQ(all[4].skipped, 996u);
  EXPECT_EQ(all[5].text, "after");

  // These three entries cover both JSON shapes: a text line carries its stream and text, a skip
  // entry only its command and count.
  const auto event = live_output_event({all[3], all[4], all[5]});
  EXPECT_EQ(event.dump(), R"({"lines":[{"command":"stack_start","stream":"err","text":"x"},)"
                          R"({"command":"stack_start","skipped":996},)"
                          R"({"command":"stack_start","stream":"out","text":"after"}]})");
}

TEST(LiveOutputChannel, AFlushAfterTheChannelIsGoneDoesNothing) {
  ManualScheduler scheduler;
  {
    // The inner scope destroys the channel while its flush is still queued, so the task later runs
    // without a channel to read from.
    LiveOutputChannel channel(scheduler.schedule(), scheduler.deliver());
    channel.push("stack_start", OutputStream::kOut, "late");
  }
  scheduler.run_all();
  EXPECT_TRUE(scheduler.batches.empty());
}

TEST(MayReceiveLiveOutput, OnlyTheLauncherPage) {
  // The scheme matches in any letter case, and the path does not matter.
  for (const char* page : {"app://localhost/index.html", "app://localhost/", "APP://localhost/x"}) {
    EXPECT_TRUE(may_receive_live_output(page)) << page;
  }
  // The host must match whole, so a longer name that starts with localhost fails, as does an
  // explicit port. Empty and unparsable addresses are refused too.
  for (const char* page :
       {"http://127.0.0.1:3000/chat", "http://localhost:3000/", "http://127.0.0.1:3001/frame",
        "app://localhost.evil/index.html", "app://other/index.html", "app://localhost:1/",
        "about:blank", "", "not a url"}) {
    EXPECT_FALSE(may_receive_live_output(page)) << page;
  }
}

TEST(ScriptActivity, StreamsTheLinesOfThePagesLongStepsAndKeepsEachSubcommandsLatestRun) {
  ManualScheduler scheduler;
  LiveOutputChannel channel(scheduler.schedule(), scheduler.deliver());
  ScriptActivity activity(&channel);
  {
    auto start = activity.observe("stack_start");
    // A chunk may end in mid-line: "half a li" is held until "ne" and its newline complete it.
    start->output("start", OutputStream::kOut, "pulling\nhalf a li");
    start->output("start", OutputStream::kOut, "ne\n");
    start->output("start", OutputStream::kErr, "no newline at the end");
    // The complete output given here goes to the run's record and is not streamed again, so the
    // live list below holds each line once.
    start->finished("start", std::string("pulling\nhalf a line\n"));
  }
  {
    // The status poll and the setters are never shown live.
    auto status = activity.observe("stack_status");
    status->output("status", OutputStream::kOut, "api=down\n");
    status->finished("status", std::string("api=down\n"));
    auto key = activity.observe("set_openai_key");
    // A failed run has no output to keep, so its error message becomes the tail.
    key->finished("set-openai-key", fail("rejected [hidden]"));
    auto again = activity.observe("stack_status");
    again->finished("status", std::string("api=up\n"));
  }
  scheduler.run_all();
  std::vector<std::string> live;
  for (const auto& batch : scheduler.batches) {
    for (const auto& line : batch) live.push_back(line.command + ": " + line.text);
  }
  EXPECT_EQ(live, (std::vector<std::string>{"stack_start: pulling", "stack_start: half a line",
                                            "stack_start: no newline at the end"}));

  const auto runs = activity.latest_runs();
  // Four runs leave three entries, since the second status run replaces the first. The order is by
  // latest finish, not by name, with the newest last.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].subcommand, "start");
  EXPECT_TRUE(runs[0].succeeded);
  EXPECT_EQ(runs[1].subcommand, "set-openai-key");
  EXPECT_EQ(runs[1].output_tail, "rejected [hidden]");
  EXPECT_FALSE(runs[1].succeeded);
  EXPECT_EQ(runs[2].subcommand, "status");
  EXPECT_EQ(runs[2].output_tail, "api=up\n");

  auto big = activity.observe("stack_start");
  // Only the end of long output is kept, here the last of the b's and "END", while output_bytes
  // still reports the full length, three times the limit plus 3.
  big->finished("start", std::string(ScriptActivity::kKeptOutputBytes * 3, 'b') + "END");
  const auto kept = activity.latest_runs().back();
  EXPECT_EQ(kept.output_tail.size(), ScriptActivity::kKeptOutputBytes);
  EXPECT_TRUE(kept.output_tail.ends_with("END"));
  EXPECT_EQ(kept.output_bytes, ScriptActivity::kKeptOutputBytes * 3 + 3);
}

}  // namespace
}  // namespace ruvo
