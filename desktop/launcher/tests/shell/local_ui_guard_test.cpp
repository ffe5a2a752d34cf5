#include "shell/local_ui_guard.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;

// The guard's world, run by hand: tasks for the worker and the UI thread wait in queues until the
// test runs them, the clock moves only when a delayed task runs, and the port holds whatever the
// test says.
struct World {
  // The test's thread plays the UI thread, and the worker while it runs the worker's tasks.
  ScopedThreadRole ui_role{ThreadRole::kUi};
  // The listener the stack vouched for, and whether it still holds the port.
  ListenerIds vouched{{"1", 0}};
  bool holds = true;
  // What `check` finds when it must ask.
  LocalUiState found{LocalUiAnswer::kStack, {}};
  int checks = 0;
  int clears = 0;
  std::vector<std::string> reloads;
  std::vector<std::string> left;
  std::chrono::steady_clock::time_point clock{};
  std::deque<LocalUiGuard::Task> worker;
  std::deque<LocalUiGuard::Task> ui;
  std::deque<std::pair<std::chrono::steady_clock::time_point, LocalUiGuard::Task>> later;
  std::deque<LocalUiGuard::Task> pending_clears;

  std::shared_ptr<LocalUiGuard> guard = LocalUiGuard::create(LocalUiGuard::Hooks{
      .check =
          [this] {
            ++checks;
            if (found.answer == LocalUiAnswer::kStack) holds = true;
            return found;
          },
      .vouched_now = [this] { return holds; },
      .vouched_listener = [this] { return vouched; },
      .gone_reason = [](const LocalUiState& state) -> std::string {
        return state.answer == LocalUiAnswer::kOther ? "held" : "stopped";
      },
      .now = [this] { return clock; },
      .run_off_ui = [this](LocalUiGuard::Task task) { worker.push_back(std::move(task)); },
      .post_to_ui = [this](LocalUiGuard::Task task) { ui.push_back(std::move(task)); },
      .post_to_ui_after =
          [this](std::chrono::milliseconds delay, LocalUiGuard::Task task) {
            later.emplace_back(clock + delay, std::move(task));
          },
      .clear_stored_answers =
          [this](LocalUiGuard::Task done) {
            ++clears;
            pending_clears.push_back(std::move(done));
          },
      .reload = [this](const std::string& address) { reloads.push_back(address); },
      .leave = [this](const std::string& reason,
                      std::chrono::system_clock::time_point) { left.push_back(reason); },
  });

  // Runs everything that is due now, clearing included, until nothing is left.
  void settle() {
    while (!worker.empty() || !ui.empty() || !pending_clears.empty()) {
      for (auto* queue : {&worker, &ui, &pending_clears}) {
        ScopedThreadRole role(queue == &worker ? ThreadRole::kWorker : ThreadRole::kUi);
        while (!queue->empty()) {
          auto task = std::move(queue->front());
          queue->pop_front();
          task();
        }
      }
    }
  }
  // Lets `span` pass, running each delayed task when its time comes.
  void pass(std::chrono::milliseconds span) {
    const auto end = clock + span;
    for (;;) {
      settle();
      auto next = std::min_element(later.begin(), later.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
      if (next == later.end() || next->first > end) break;
      clock = next->first;
      auto task = std::move(next->second);
      later.erase(next);
      task();
    }
    clock = end;
  }
};

constexpr const char* kChat = "http://127.0.0.1:3000/chat";

struct Decision {
  int answers = 0;
  bool allowed = false;
  LocalUiGuard::Answer answer() {
    return [this](bool value) {
      ++answers;
      allowed = value;
    };
  }
};

TEST(LocalUiGuard, TellsTheLocalUiOriginApart) {
  EXPECT_TRUE(is_local_ui_address("http://127.0.0.1:3000/chat?x=1"));
  for (const char* other : {"http://127.0.0.1:3001/chat", "https://127.0.0.1:3000/",
                            "http://localhost:3000/", "app://localhost/index.html", "not a url"}) {
    EXPECT_FALSE(is_local_ui_address(other)) << other;
  }
}

TEST(LocalUiGuard, LoadsWaitForTheStartsClearingThenPassWhileTheListenerHolds) {
  World world;
  Decision early;
  world.guard->start();
  world.guard->decide(kChat, early.answer());
  EXPECT_EQ(early.answers, 0) << "nothing of the origin loads before stored workers are gone";
  world.settle();
  EXPECT_EQ(early.answers, 1);
  EXPECT_TRUE(early.allowed);
  EXPECT_EQ(world.clears, 1);

  // Other origins are not the guard's business; the vouched listener passes without a question.
  Decision neighbour, again;
  world.guard->decide("http://127.0.0.1:3001/", neighbour.answer());
  world.guard->decide(kChat, again.answer());
  EXPECT_TRUE(neighbour.allowed && again.allowed);
  EXPECT_EQ(world.checks, 0);
  EXPECT_EQ(world.clears, 1);
}

TEST(LocalUiGuard, AReplacedListenerIsAskedAboutAndWorkersAreClearedForANewStack) {
  World world;
  world.guard->start();
  world.settle();
  Decision first;
  world.guard->decide(kChat, first.answer());

  // A new listener the stack vouches for: the load waits for the question and the clearing.
  world.holds = false;
  world.vouched = {{"2", 0}};
  Decision second;
  world.guard->decide(kChat, second.answer());
  EXPECT_EQ(second.answers, 0);
  world.settle();
  EXPECT_EQ(world.checks, 1);
  EXPECT_EQ(world.clears, 2);
  EXPECT_TRUE(second.allowed);
  EXPECT_TRUE(world.guard->bridge_may_trust_local_ui());
}

TEST(LocalUiGuard, AListenerTheStackDoesNotVouchForIsRefusedAndTheWindowLeavesAfterAWhile) {
  World world;
  world.guard->start();
  world.settle();
  world.guard->shown(kChat);
  world.holds = false;
  world.found = {LocalUiAnswer::kOther, "Port 3000 is in use by node (pid 7)."};
  EXPECT_FALSE(world.guard->bridge_may_trust_local_ui());

  Decision click;
  world.guard->decide("http://127.0.0.1:3000/settings", click.answer());
  world.settle();
  EXPECT_EQ(click.answers, 1);
  EXPECT_FALSE(click.allowed);
  EXPECT_TRUE(world.left.empty()) << "a restart of the UI's container gets its chance first";

  world.pass(kLocalUiComebackWait + kLocalUiComebackPause);
  EXPECT_EQ(world.left, std::vector<std::string>{"held"});
  EXPECT_TRUE(world.reloads.empty());
}

TEST(LocalUiGuard, AStackThatComesBackInTimeKeepsTheWindowWhereItIs) {
  World world;
  world.guard->start();
  world.settle();
  world.guard->shown(kChat);
  world.holds = false;
  world.found = {LocalUiAnswer::kNothing, {}};
  world.guard->load_failed("http://127.0.0.1:3000/settings");
  world.pass(2s);
  EXPECT_TRUE(world.reloads.empty());

  world.found = {LocalUiAnswer::kStack, {}};
  world.pass(kLocalUiComebackPause);
  EXPECT_EQ(world.reloads, std::vector<std::string>{"http://127.0.0.1:3000/settings"});
  world.pass(kLocalUiComebackWait * 2);
  EXPECT_TRUE(world.left.empty());
}

TEST(LocalUiGuard, AListenerThatGoesAwayWhileShownIsNoticedWithoutAnyLoad) {
  World world;
  world.guard->start();
  world.settle();
  world.guard->shown(kChat);
  world.pass(kLocalUiWatchInterval * 3);
  EXPECT_EQ(world.checks, 0) << "a listener that holds is only looked at";

  world.holds = false;
  world.found = {LocalUiAnswer::kNothing, {}};
  world.pass(kLocalUiWatchInterval + kLocalUiComebackWait + kLocalUiComebackPause);
  EXPECT_EQ(world.left, std::vector<std::string>{"stopped"});

  // Once the window shows the launcher page, nothing is watched any more.
  world.guard->shown("app://localhost/index.html");
  const int checks = world.checks;
  world.pass(kLocalUiWatchInterval * 5);
  EXPECT_EQ(world.checks, checks);
  EXPECT_EQ(world.left.size(), 1U);
}

TEST(LocalUiGuard, AConnectionRefusedUnprovenIsTheListenerGoneAndAComebackClearsWhatWasStored) {
  World world;
  world.guard->start();
  world.settle();
  world.guard->shown(kChat);
  Decision load;
  world.guard->decide(kChat, load.answer());
  world.settle();
  const int clears = world.clears;

  // The relay saw another listener around a connect between two looks of the watch; by the time
  // the guard asks, the restarted stack holds the port and is vouched again.
  world.holds = false;
  world.vouched = {{"2", 0}};
  world.found = {LocalUiAnswer::kStack, {}};
  world.guard->connection_refused();
  world.settle();
  EXPECT_EQ(world.checks, 1);
  EXPECT_EQ(world.clears, clears + 1) << "nothing stored under the old listener answers any more";
  EXPECT_TRUE(world.left.empty());

  // On the launcher page, a refusal means nothing to the window.
  world.guard->shown("app://localhost/index.html");
  world.guard->connection_refused();
  world.settle();
  EXPECT_EQ(world.checks, 1);
}

TEST(LocalUiGuard, AWindowThatMovedOnStopsWaitingAndAsksNothingMoreOfTheStack) {
  World world;
  world.guard->start();
  world.settle();
  world.guard->shown(kChat);
  world.holds = false;
  world.found = {LocalUiAnswer::kNothing, {}};
  world.guard->connection_ended();
  world.settle();
  const int checks = world.checks;

  // The user went to the launcher page meanwhile: nothing is left to come back to.
  world.guard->shown("app://localhost/index.html");
  world.pass(kLocalUiComebackWait * 2);
  EXPECT_TRUE(world.left.empty()) << "no reason asked for, no page replaced";
  EXPECT_LE(world.checks, checks + 1);
}

TEST(LocalUiGuard, AConnectionThatEndsHasTheListenerLookedAtAtOnce) {
  World world;
  world.guard->start();
  world.settle();
  world.guard->shown(kChat);
  // A kept-alive connection the stack closed in passing.
  world.guard->connection_ended();
  world.settle();
  EXPECT_EQ(world.checks, 0);
  EXPECT_TRUE(world.later.size() == 1) << "only the look is pending";

  // The stack went away, closing what it held: no need to wait for the next look.
  world.holds = false;
  world.found = {LocalUiAnswer::kNothing, {}};
  world.guard->connection_ended();
  world.pass(kLocalUiComebackWait + kLocalUiComebackPause);
  EXPECT_EQ(world.left, std::vector<std::string>{"stopped"});
}

}  // namespace
}  // namespace ruvo
