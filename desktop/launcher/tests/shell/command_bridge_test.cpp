/*
 * Tests the bridge that checks a page's request, runs its command on a serial worker and answers
 * on the UI thread. Fake requests record their answers in a Finishes shared with the test, and
 * hooks stand in for window lookup, permission, commands and the main loop. A granted call's
 * answer waits in ui_queue_ until run_ui() carries it out, so a response present before that was
 * given by the bridge at once. The mutex guards the command list and the queue, which the worker
 * and the test thread share.
 */
#include "shell/command_bridge.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

// The window the bridge serves: requests made by it carry its id.
constexpr WindowId kMainWindow{1};

// What became of one request: every finish it got, in order.
struct Finishes {
  std::vector<SchemeResponse> responses;
};

// The bridge owns the request and may destroy it after answering, so answers go into a shared
// record that can outlive it.
class FakeRequest final : public SchemeRequest {
 public:
  FakeRequest(std::string method, std::optional<std::string> origin, std::string path,
              std::string body, std::optional<WindowId> window, std::shared_ptr<Finishes> finishes)
      : method_(std::move(method)),
        origin_(std::move(origin)),
        path_(std::move(path)),
        body_(std::move(body)),
        window_(window),
        finishes_(std::move(finishes)) {}

  std::string method() const override { return method_; }
  std::optional<std::string> origin() const override { return origin_; }
  std::string path() const override { return path_; }
  Result<RequestBody> read_body(std::size_t limit) override {
    // Hands back one byte more than the limit and marks the body as cut: with a limit of 4,
    // "abcdef" comes back as "abcde" and true. A body of exactly the limit comes back whole.
    if (body_.size() > limit) return RequestBody{body_.substr(0, limit + 1), true};
    return RequestBody{body_, false};
  }
  bool made_by(WindowId window) const override { return window_ == window; }
  void finish(SchemeResponse response) override {
    finishes_->responses.push_back(std::move(response));
  }

 private:
  std::string method_;
  std::optional<std::string> origin_;
  std::string path_;
  std::string body_;
  std::optional<WindowId> window_;
  std::shared_ptr<Finishes> finishes_;
};

constexpr const char* kLauncherOrigin = "app://localhost";

// A bridge over a real serial worker, whose answers come back through a UI queue the test runs
// by hand, as the main loop would.
class CommandBridgeTest : public ::testing::Test {
 protected:
  CommandBridgeTest() {
    CommandBridgeHooks hooks;
    hooks.label_of = [this](const SchemeRequest& request) -> std::optional<std::string> {
      if (request.made_by(kMainWindow)) return std::string("main");
      return std::nullopt;
    };
    // Ignores the window label: origin and command name alone decide, and a missing origin never
    // equals the launcher's.
    hooks.authorize = [](std::string_view, std::optional<std::string_view> origin,
                         std::string_view command) -> Status {
      if (origin == kLauncherOrigin && command != "forbidden") return {};
      return fail("Command " + std::string(command) + " not allowed");
    };
    hooks.run_command = [this](const std::string& command, const nlohmann::json& args) {
      {
        // The lock covers the record alone, so a command held at the gate does not block a test
        // that calls ran().
        std::lock_guard lock(mutex_);
        ran_.push_back(command);
      }
      if (command == "gated") gate_.wait();
      if (command == "fails") return bridge_error(500, "it failed");
      return bridge_value(nlohmann::json{{"command", command}, {"args", args}});
    };
    hooks.post_to_ui = [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      ui_queue_.push_back(std::move(task));
    };
    bridge_ = std::make_unique<CommandBridge>(worker_, std::move(hooks));
  }

  ~CommandBridgeTest() override {
    gate_.count_down();
    worker_.shutdown();
  }

  // The defaults make a call that is granted, so a test changes just the part it is about. The
  // returned record stays readable after the bridge has let the request go.
  std::shared_ptr<Finishes> call(std::string path, std::string body = "",
                                 std::optional<std::string> origin = kLauncherOrigin,
                                 std::string method = "POST", bool from_window = true) {
    auto finishes = std::make_shared<Finishes>();
    bridge_->handle(std::make_unique<FakeRequest>(
        std::move(method), std::move(origin), std::move(path), std::move(body),
        from_window ? std::optional(kMainWindow) : std::nullopt, finishes));
    return finishes;
  }

  // Lets the worker finish what it was given, then runs what it posted to the UI thread.
  void run_ui() {
    worker_.wait_idle();
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // Tasks are taken out under the lock but run outside it, since a task that posts another
      // would lock the same mutex again. Such a new task waits for the next run_ui().
      tasks.swap(ui_queue_);
    }
    for (auto& task : tasks) task();
  }

  std::vector<std::string> ran() {
    std::lock_guard lock(mutex_);
    return ran_;
  }

  // The test's thread is the UI thread the bridge is driven from.
  ScopedThreadRole ui_role_{ThreadRole::kUi};
  SerialWorker worker_;
  // Declared after worker_ so that it is destroyed first, while the worker it was given still
  // exists.
  std::unique_ptr<CommandBridge> bridge_;
  std::latch gate_{1};
  std::mutex mutex_;
  std::vector<std::string> ran_;
  std::deque<std::function<void()>> ui_queue_;
};

std::optional<std::string> header(const SchemeResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

TEST_F(CommandBridgeTest, RefusalsAreAnsweredAtOnceAndRunNothing) {
  struct Case {
    const char* what;
    std::shared_ptr<Finishes> finishes;
    int status;
    bool origin_may_read;
  };
  // The calls are made while the table is built, top to bottom. The first six fail on the request
  // itself or on permission, the last three on their arguments once permission is given, which is
  // why those alone carry the origin header.
  const Case cases[] = {
      {"a GET", call("/stack_status", "", kLauncherOrigin, "GET"), 405, false},
      {"no Origin", call("/stack_status", "", std::nullopt), 403, false},
      {"no command", call("/"), 404, false},
      {"a view the shell did not make", call("/stack_status", "", kLauncherOrigin, "POST", false),
       403, false},
      {"an origin not granted", call("/stack_status", "", "http://127.0.0.1:3001"), 403, false},
      {"a command not granted", call("/forbidden"), 403, false},
      {"arguments that are not JSON", call("/stack_status", "{nope"), 400, true},
      {"arguments that are not an object", call("/stack_status", "[1]"), 400, true},
      {"arguments too large", call("/stack_status", std::string(kMaxBridgeBodyBytes + 1, ' ')), 413,
       true},
  };
  for (const Case& refused : cases) {
    ASSERT_EQ(refused.finishes->responses.size(), 1u) << refused.what;
    const SchemeResponse& response = refused.finishes->responses.front();
    EXPECT_EQ(response.status, refused.status) << refused.what;
    EXPECT_EQ(response.body.front(), '"') << refused.what << ": the reason travels as JSON text";
    // Only a granted origin may read why its call failed.
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"),
              refused.origin_may_read ? std::optional<std::string>(kLauncherOrigin) : std::nullopt)
        << refused.what;
  }
  run_ui();
  // The worker has been drained by now, so a command passed to it despite the refusal would be in
  // the list.
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(bridge_->pending_calls(), 0u);
}

TEST_F(CommandBridgeTest, GrantedCallsRunInArrivalOrderAndAreEachAnsweredOnce) {
  const auto first = call("/first", R"({"key":"a"})");
  const auto second = call("/shell%3Aopen");
  // A failing command is still a granted call: its 500 carries the origin header, so the page can
  // read the reason.
  const auto third = call("/fails");
  // Nothing is answered before the UI thread takes the answers back.
  EXPECT_TRUE(first->responses.empty());
  run_ui();
  EXPECT_EQ(ran(), (std::vector<std::string>{"first", "shell:open", "fails"}));
  for (const auto& finishes : {first, second, third}) {
    ASSERT_EQ(finishes->responses.size(), 1u);
    EXPECT_EQ(header(finishes->responses.front(), "Access-Control-Allow-Origin"), kLauncherOrigin);
    EXPECT_EQ(finishes->responses.front().content_type, "application/json");
  }
  EXPECT_EQ(nlohmann::json::parse(first->responses.front().body),
            (nlohmann::json{{"command", "first"}, {"args", {{"key", "a"}}}}));
  EXPECT_EQ(second->responses.front().status, 200);
  EXPECT_EQ(third->responses.front().status, 500);
  EXPECT_EQ(nlohmann::json::parse(third->responses.front().body), "it failed");
  EXPECT_EQ(bridge_->pending_calls(), 0u);
}

TEST_F(CommandBridgeTest, CallsAbandonedByTheirPageAreAnsweredOnceAndTheLateAnswerIsDropped) {
  // Occupies the serial worker at the gate, so the next call is still queued behind it when the
  // page goes.
  const auto running = call("/gated");
  const auto queued = call("/after");
  // A call counts as pending until the UI thread takes its answer, whether or not its command has
  // started.
  EXPECT_EQ(bridge_->pending_calls(), 2u);
  bridge_->abandon_pending();
  for (const auto& finishes : {running, queued}) {
    ASSERT_EQ(finishes->responses.size(), 1u);
    EXPECT_EQ(finishes->responses.front().status, 503);
  }
  gate_.count_down();
  run_ui();
  // Both commands still ran (the worker does not know the page went), but nothing is answered
  // a second time.
  EXPECT_EQ(ran(), (std::vector<std::string>{"gated", "after"}));
  // run_ui() has carried out the late answers, so a count of one shows that they were dropped.
  EXPECT_EQ(running->responses.size(), 1u);
  EXPECT_EQ(queued->responses.size(), 1u);
}

TEST_F(CommandBridgeTest, ABridgeThatGoesAwayAnswersItsCallsAndIgnoresAnswersStillOnTheirWay) {
  const auto running = call("/gated");
  // Destroying the bridge answers the waiting call before reset() returns, with the same 503 as
  // abandoning it.
  bridge_.reset();
  ASSERT_EQ(running->responses.size(), 1u);
  EXPECT_EQ(running->responses.front().status, 503);
  gate_.count_down();
  // The answer posted after the bridge went finds it gone and touches nothing.
  run_ui();
  EXPECT_EQ(running->responses.size(), 1u);
}

}  // namespace
}  // namespace ruvo
