#include "shell/window_questions.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/thread_role.hpp"

namespace ruvo {

struct WindowQuestions::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
};

// One question's answer. Whatever holds the question's callback holds this, so when the last copy
// goes unanswered the question is declined and its asker goes on.
class WindowQuestions::Reply {
 public:
  Reply(std::shared_ptr<State> state, std::shared_ptr<std::optional<bool>> answer)
      : state_(std::move(state)), answer_(std::move(answer)) {}
  ~Reply() { give(false); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void give(bool accepted) {
    {
      std::lock_guard lock(state_->mutex);
      if (*answer_) return;
      *answer_ = accepted;
    }
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<std::optional<bool>> answer_;
};

WindowQuestions::WindowQuestions(Show show)
    : show_(std::move(show)), state_(std::make_shared<State>()) {}

bool WindowQuestions::ask(Question question) {
  // The UI thread would wait for an answer only it can give.
  RUVO_ASSERT_THREAD(kWorker);
  // Read and written under the state's lock.
  auto answer = std::make_shared<std::optional<bool>>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended) return false;
  }
  auto reply = std::make_shared<Reply>(state_, answer);
  show_(std::move(question), [reply = std::move(reply)](bool accepted) { reply->give(accepted); });
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return answer->has_value() || state_->ended; });
  return !state_->ended && answer->value_or(false);
}

void WindowQuestions::end() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ended = true;
  }
  state_->changed.notify_all();
}

}  // namespace ruvo
