#include "shell/window_questions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

using Answered = std::function<void(bool)>;

// The window's side: it holds each question's callback until the test decides what becomes of
// it.
struct HeldQuestion {
  std::mutex mutex;
  std::promise<void> shown;
  std::optional<Answered> answered;
};

// `ask` from a worker, with the outcome read once it returns.
std::future<bool> ask_from_worker(WindowQuestions& questions) {
  return std::async(std::launch::async, [&questions] {
    ScopedThreadRole worker(ThreadRole::kWorker);
    return questions.ask({"Title", "Body", "_Yes", "_No"});
  });
}

TEST(WindowQuestions, TheAskerWaitsForTheAnswerAndAnUnansweredQuestionIsDeclined) {
  enum class Fate { kAccepted, kDeclined, kDropped, kEnded };
  for (const Fate fate : {Fate::kAccepted, Fate::kDeclined, Fate::kDropped, Fate::kEnded}) {
    HeldQuestion held;
    WindowQuestions questions([&held](Question question, Answered answered) {
      EXPECT_EQ(question.title, "Title");
      std::lock_guard lock(held.mutex);
      held.answered = std::move(answered);
      held.shown.set_value();
    });
    auto outcome = ask_from_worker(questions);
    held.shown.get_future().wait();
    {
      std::lock_guard lock(held.mutex);
      switch (fate) {
        case Fate::kAccepted:
          (*held.answered)(true);
          (*held.answered)(false);  // a second answer changes nothing
          break;
        case Fate::kDeclined:
          (*held.answered)(false);
          break;
        case Fate::kDropped:
          held.answered.reset();  // its window went without a word
          break;
        case Fate::kEnded:
          questions.end();
          break;
      }
    }
    EXPECT_EQ(outcome.get(), fate == Fate::kAccepted) << static_cast<int>(fate);
  }
}

TEST(WindowQuestions, OnceEndedNothingMoreIsShown) {
  bool shown = false;
  WindowQuestions questions([&shown](Question, Answered answered) {
    shown = true;
    answered(true);
  });
  questions.end();
  EXPECT_FALSE(ask_from_worker(questions).get());
  EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace ruvo
