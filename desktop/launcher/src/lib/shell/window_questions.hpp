#pragma once

#include <functional>
#include <memory>

#include "shell/backend.hpp"

namespace ruvo {

// Questions a worker puts to the user through the window, which only the UI thread may touch:
// each is shown there, and the asking thread waits for the answer. Nothing waits for ever: a
// question whose answer can no longer come (its task never ran, its window went) counts as
// declined, and so does every question once the application ends.
class WindowQuestions {
 public:
  // Shows `question`, on whichever thread it chooses to. `answered` may be called once, from any
  // thread; dropping it unanswered declines.
  using Show = std::function<void(Question question, std::function<void(bool accepted)> answered)>;

  explicit WindowQuestions(Show show);

  // Shows `question` and waits for the answer; never on the thread that answers. True when the
  // user accepted before `end`.
  bool ask(Question question);

  // The question being asked, and every later one, is declined.
  void end();

 private:
  struct State;
  class Reply;
  Show show_;
  std::shared_ptr<State> state_;
};

}  // namespace ruvo
