#include "fake_backend.hpp"

#include <algorithm>

#include "shell/thread_role.hpp"

namespace ruvo::shell_testing {

FakeWindow::FakeWindow(FakeBackend& backend, WindowId id, WindowOptions options, WindowHooks hooks)
    : backend_(backend),
      id_(id),
      options_(std::move(options)),
      address_(options_.start_page),
      hooks_(std::move(hooks)) {}

FakeWindow::~FakeWindow() {
  decline_questions();
  backend_.forget(this);
}

void FakeWindow::close() {
  if (closed_) return;
  closed_ = true;
  record("closed");
  decline_questions();
  if (hooks_.closed) hooks_.closed();
}

std::vector<Question> FakeWindow::open_questions() const {
  std::vector<Question> open;
  for (const auto& [question, answered] : questions_) open.push_back(question);
  return open;
}

void FakeWindow::answer(bool accepted) {
  auto answered = std::move(questions_.front().second);
  questions_.pop_front();
  record(accepted ? "answered accept" : "answered decline");
  answered(accepted);
}

void FakeWindow::ask(const Question& question, std::function<void(bool accepted)> answered) {
  record("ask " + question.title);
  if (closed_) {
    answered(false);
    return;
  }
  questions_.emplace_back(question, std::move(answered));
}

void FakeWindow::decline_questions() {
  while (!questions_.empty()) answer(false);
}

void FakeWindow::record(std::string call) {
  calls_.push_back(std::move(call));
}

void FakeWindow::present() {
  record("present");
}
void FakeWindow::load(const std::string& address) {
  address_ = address;
  record("load " + address);
}
void FakeWindow::set_inner_size(int width, int height) {
  record("inner_size " + std::to_string(width) + "x" + std::to_string(height));
}
void FakeWindow::set_min_inner_size(int width, int height) {
  record("min_inner_size " + std::to_string(width) + "x" + std::to_string(height));
}
void FakeWindow::unminimize() {
  record("unminimize");
}
void FakeWindow::show() {
  record("show");
}
void FakeWindow::focus() {
  record("focus");
}
void FakeWindow::run_script(const std::string& source, const std::string& world) {
  record("script " + world + ": " + source);
}
void FakeWindow::show_notice(const std::string& text) {
  record("notice " + text);
}
void FakeWindow::hide_notice() {
  record("notice hidden");
}
void FakeWindow::clear_stored_answers(const std::string& host, std::function<void()> done) {
  record("clear_stored_answers " + host);
  backend_.queue_->post(std::move(done));
}

namespace {

class FakeRequest final : public SchemeRequest {
 public:
  FakeRequest(FakePageRequest page_request, std::shared_ptr<FakeRequestOutcome> outcome)
      : page_request_(std::move(page_request)), outcome_(std::move(outcome)) {}
  ~FakeRequest() override {
    if (!finished_) outcome_->dropped_unfinished = true;
  }
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  std::string method() const override { return page_request_.method; }
  std::optional<std::string> origin() const override { return page_request_.origin; }
  std::string path() const override { return page_request_.path; }
  Result<RequestBody> read_body(std::size_t limit) override {
    if (page_request_.body.size() > limit)
      return RequestBody{page_request_.body.substr(0, limit + 1), true};
    return RequestBody{page_request_.body, false};
  }
  bool made_by(WindowId window) const override {
    return page_request_.made_by && page_request_.made_by->id() == window;
  }
  void finish(SchemeResponse response) override {
    finished_ = true;
    outcome_->responses.push_back(std::move(response));
  }

 private:
  FakePageRequest page_request_;
  std::shared_ptr<FakeRequestOutcome> outcome_;
  bool finished_ = false;
};

}  // namespace

FakeBackend::~FakeBackend() {
  // Tasks hold pieces of the shell; they go unrun, as when a main loop ends, and are destroyed
  // outside the lock, since destroying one may post another.
  std::deque<Task> ready;
  std::multimap<std::chrono::milliseconds, Task> delayed;
  {
    std::lock_guard lock(queue_->mutex);
    ready.swap(queue_->ready);
    delayed.swap(queue_->delayed);
  }
}

void FakeBackend::register_scheme(const std::string& scheme, SchemeOptions, SchemeHandler handler) {
  schemes_[scheme] = std::move(handler);
}

void FakeBackend::add_page_script(std::string source) {
  page_scripts_.push_back(std::move(source));
}

void FakeBackend::add_messaging_script(MessagingScript script) {
  messaging_scripts_.push_back(std::move(script));
}

int FakeBackend::run(std::vector<std::string> args, BackendClient& client) {
  ScopedThreadRole ui(ThreadRole::kUi);
  client_ = &client;
  std::vector<std::string> addresses;
  if (!args.empty()) addresses.assign(args.begin() + 1, args.end());
  client.launched(std::move(addresses), false);
  drain();
  if (session) session();
  for (FakeWindow* window : windows_) {
    if (window && !window->is_closed()) window->close();
  }
  drain();
  client_ = nullptr;
  return 0;
}

std::unique_ptr<BackendWindow> FakeBackend::create_window(const WindowOptions& options,
                                                          WindowHooks hooks) {
  if (!client_) return nullptr;
  if (window_made) window_made();
  const auto id = static_cast<WindowId>(windows_.size() + 1);
  auto window = std::make_unique<FakeWindow>(*this, id, options, std::move(hooks));
  windows_.push_back(window.get());
  return window;
}

void FakeBackend::Queue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    ready.push_back(std::move(task));
  }
  posted.notify_all();
}

void FakeBackend::Queue::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex);
  delayed.emplace(now + delay, std::move(task));
}

Result<std::filesystem::path> FakeBackend::bundled_resource_dir() const {
  if (!resource_dir) return fail("This test bundles no resources");
  return *resource_dir;
}

ExternalOpener FakeBackend::detached_opener(std::vector<std::string>) {
  return [this](const std::string& url) {
    std::lock_guard lock(opened_mutex_);
    opened_.push_back(url);
  };
}

void FakeBackend::launch_again(std::vector<std::string> addresses) {
  if (client_) client_->launched(std::move(addresses), true);
}

void FakeBackend::activate() {
  if (client_) client_->activated();
}

std::shared_ptr<const FakeRequestOutcome> FakeBackend::request(const std::string& scheme,
                                                               FakePageRequest page_request) {
  auto outcome = std::make_shared<FakeRequestOutcome>();
  auto handler = schemes_.find(scheme);
  auto request = std::make_unique<FakeRequest>(std::move(page_request), outcome);
  if (handler != schemes_.end()) handler->second(std::move(request));
  return outcome;
}

bool FakeBackend::run_one_ready_task() {
  Task task;
  {
    std::lock_guard lock(queue_->mutex);
    // Delayed tasks whose time has come join the queue in due order.
    while (!queue_->delayed.empty() && queue_->delayed.begin()->first <= queue_->now) {
      queue_->ready.push_back(std::move(queue_->delayed.begin()->second));
      queue_->delayed.erase(queue_->delayed.begin());
    }
    if (queue_->ready.empty()) return false;
    task = std::move(queue_->ready.front());
    queue_->ready.pop_front();
  }
  task();
  return true;
}

void FakeBackend::drain() {
  ScopedThreadRole ui(ThreadRole::kUi);
  while (run_one_ready_task()) {
  }
}

bool FakeBackend::drain_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain();
    if (done()) return true;
    std::unique_lock lock(queue_->mutex);
    if (!queue_->posted.wait_until(lock, deadline, [this] { return !queue_->ready.empty(); })) {
      return done();
    }
  }
}

bool FakeBackend::wait_for_posted_task(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mutex);
  return queue_->posted.wait_for(lock, limit, [this] { return !queue_->ready.empty(); });
}

void FakeBackend::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(queue_->mutex);
    target = queue_->now + by;
  }
  for (;;) {
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->delayed.empty() || queue_->delayed.begin()->first > target) {
        queue_->now = target;
        break;
      }
      queue_->now = queue_->delayed.begin()->first;
    }
    drain();
  }
  drain();
}

std::vector<std::string> FakeBackend::opened() const {
  std::lock_guard lock(opened_mutex_);
  return opened_;
}

void FakeBackend::forget(FakeWindow* window) {
  std::replace(windows_.begin(), windows_.end(), window, static_cast<FakeWindow*>(nullptr));
}

}  // namespace ruvo::shell_testing
