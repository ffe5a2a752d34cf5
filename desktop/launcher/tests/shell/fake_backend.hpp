#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/backend.hpp"

// An in-memory backend for tests of the portable shell over the whole of it. Its UI thread is the
// test's own: tasks posted to it run only when the test drains the queue, and delayed ones by a
// clock the test moves forward, so nothing waits on real time.
namespace ruvo::shell_testing {

class FakeBackend;

// A window with no web view behind it. Whatever the shell asks of it is recorded in `calls`, in
// order ("present", "load <address>", "inner_size 508x680", "script <world>: <source>",
// "notice <text>", "ask <title>", ...); the test plays its page through `hooks` and `close`, and
// the user through `answer`. It shows at once whatever it is asked to load.
class FakeWindow final : public BackendWindow {
 public:
  FakeWindow(FakeBackend& backend, WindowId id, WindowOptions options, WindowHooks hooks);
  ~FakeWindow() override;
  FakeWindow(const FakeWindow&) = delete;
  FakeWindow& operator=(const FakeWindow&) = delete;

  const WindowOptions& options() const { return options_; }
  const WindowHooks& hooks() const { return hooks_; }
  const std::vector<std::string>& calls() const { return calls_; }
  bool is_closed() const { return closed_; }

  // The user closes the window, and the shell hears it; questions still open are declined. `run`
  // still returns only once the session does, so a test can go on to see what a closed
  // application does.
  void close();

  // The questions shown and not yet answered, earliest first.
  std::vector<Question> open_questions() const;
  // The user answers the earliest question still open (there must be one).
  void answer(bool accepted);

  WindowId id() const override { return id_; }
  void present() override;
  void load(const std::string& address) override;
  void set_inner_size(int width, int height) override;
  void set_min_inner_size(int width, int height) override;
  void unminimize() override;
  void show() override;
  void focus() override;
  std::string current_address() const override { return address_; }
  void run_script(const std::string& source, const std::string& world) override;
  void show_notice(const std::string& text) override;
  void hide_notice() override;
  // Nothing is stored, so there is nothing to remove; `done` comes later, as from an engine.
  void clear_stored_answers(const std::string& host, std::function<void()> done) override;
  void ask(const Question& question, std::function<void(bool accepted)> answered) override;

 private:
  void record(std::string call);
  void decline_questions();

  FakeBackend& backend_;
  WindowId id_;
  WindowOptions options_;
  std::string address_;
  WindowHooks hooks_;
  std::vector<std::string> calls_;
  bool closed_ = false;
  std::deque<std::pair<Question, std::function<void(bool accepted)>>> questions_;
};

// What a page sends on one of the shell's schemes.
struct FakePageRequest {
  std::string method = "GET";
  std::optional<std::string> origin;
  std::string path = "/";
  std::string body;
  // The window whose page sends it; null for a view the shell did not make.
  const BackendWindow* made_by = nullptr;
};

// Every answer one request got, in order (exactly one, when the shell keeps its word), and
// whether it was dropped unfinished.
struct FakeRequestOutcome {
  std::vector<SchemeResponse> responses;
  bool dropped_unfinished = false;
};

class FakeBackend final : public Backend {
 public:
  FakeBackend() = default;
  ~FakeBackend() override;
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // The test's part of `run`, on the UI thread, after the first launch's tasks have run. When it
  // returns, windows still open are closed, as when the user quits, and `run` returns.
  std::function<void()> session;
  // Called as each window is made, before the shell has it.
  std::function<void()> window_made;
  // What `bundled_resource_dir` answers.
  std::optional<std::filesystem::path> resource_dir;

  void register_scheme(const std::string& scheme, SchemeOptions options,
                       SchemeHandler handler) override;
  void add_page_script(std::string source) override;
  void add_messaging_script(MessagingScript script) override;
  // Recorded in `route`.
  void route_connections(ConnectionRoute route) override { route_ = std::move(route); }
  // The addresses after the program's name are the first launch's, then `session` runs.
  int run(std::vector<std::string> args, BackendClient& client) override;
  std::unique_ptr<BackendWindow> create_window(const WindowOptions& options,
                                               WindowHooks hooks) override;
  std::shared_ptr<UiQueue> ui_queue() override { return queue_; }
  Result<std::filesystem::path> bundled_resource_dir() const override;
  // Opens nothing: the address is recorded in `opened`.
  ExternalOpener detached_opener(std::vector<std::string> opener_argv) override;

  // The desktop's side, during `session`: a later launch handed over by the single-instance
  // mechanism, and a request to come forward.
  void launch_again(std::vector<std::string> addresses);
  void activate();

  // A page's request on `scheme`, handed to its handler at once.
  std::shared_ptr<const FakeRequestOutcome> request(const std::string& scheme,
                                                    FakePageRequest page_request);

  // Runs the UI tasks that are due, and those they post, until none is left.
  void drain();
  // Drains, waiting for tasks other threads post, until `done` holds; false when it still does
  // not after `limit` (of real time: only a fault should ever come near it).
  bool drain_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until another thread has posted a task, without running it.
  bool wait_for_posted_task(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Moves the simulated clock on, running each delayed task when its time comes.
  void advance(std::chrono::milliseconds by);

  // Every window made, in order (null once the shell destroyed it).
  const std::vector<FakeWindow*>& windows() const { return windows_; }
  FakeWindow* window() const { return windows_.empty() ? nullptr : windows_.back(); }
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  const std::optional<ConnectionRoute>& route() const { return route_; }
  const std::vector<MessagingScript>& messaging_scripts() const { return messaging_scripts_; }
  std::vector<std::string> opened() const;

 private:
  friend class FakeWindow;
  using Task = std::function<void()>;

  bool run_one_ready_task();
  void forget(FakeWindow* window);

  BackendClient* client_ = nullptr;
  std::map<std::string, SchemeHandler> schemes_;
  std::vector<std::string> page_scripts_;
  std::optional<ConnectionRoute> route_;
  std::vector<MessagingScript> messaging_scripts_;
  std::vector<FakeWindow*> windows_;

  // The UI thread's tasks; the shell's jobs hold it too, and may post to it after the backend is
  // gone (those tasks never run).
  struct Queue final : UiQueue {
    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;

    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Task> ready;
    // Delayed tasks by due time, then posting order.
    std::multimap<std::chrono::milliseconds, Task> delayed;
    std::chrono::milliseconds now{0};
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  mutable std::mutex opened_mutex_;
  std::vector<std::string> opened_;
};

}  // namespace ruvo::shell_testing
