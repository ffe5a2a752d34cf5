/*
 * Loads of the local UI are let through once its listener is vouched for and nothing stored by
 * another listener can answer instead. A loss, whether reported or found by the periodic look,
 * starts one timed wait that ends in a comeback or in leaving the page. Slow checks run off the UI
 * thread and post their result back, so the guard's state changes on the UI thread alone. Tasks
 * hold the guard weakly and stop once it is gone. `start` has to be called, as loads of the local
 * UI queue up until its clearing is done.
 */
#include "shell/local_ui_guard.hpp"

#include <utility>

#include "core/readiness_probe.hpp"
#include "core/url/url.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {

bool is_local_ui_address(std::string_view address) {
  auto url = Url::parse(address);
  return url && url->scheme() == "http" && url->host() == "127.0.0.1" &&
         url->port() == kLocalUiProbePort;
}

std::shared_ptr<LocalUiGuard> LocalUiGuard::create(Hooks hooks) {
  // The private constructor rules out `make_shared`; the object must be owned by a `shared_ptr`
  // because `weak_from_this` yields an empty pointer otherwise.
  return std::shared_ptr<LocalUiGuard>(new LocalUiGuard(std::move(hooks)));
}

LocalUiGuard::LocalUiGuard(Hooks hooks) : hooks_(std::move(hooks)) {}

void LocalUiGuard::start() {
  RUVO_ASSERT_THREAD(kUi);
  if (started_) return;
  started_ = true;
  hooks_.clear_stored_answers([weak = weak_from_this()] {
    RUVO_ASSERT_THREAD(kUi);
    auto self = weak.lock();
    if (!self) return;
    self->startup_clear_done_ = true;
    // Taken out before the loop so that nothing `decide` sets off can change the list being
    // walked. The flag is already set above, so these loads are not queued again.
    auto waiting = std::move(self->waiting_);
    self->waiting_.clear();
    for (auto& load : waiting) self->decide(load.address, std::move(load.answer));
  });
}

void LocalUiGuard::decide(const std::string& address, Answer answer) {
  RUVO_ASSERT_THREAD(kUi);
  if (!is_local_ui_address(address)) {
    answer(true);
    return;
  }
  if (!startup_clear_done_) {
    waiting_.push_back({address, std::move(answer)});
    return;
  }
  // The common case, every click inside the product: the socket table is read, nothing is run.
  if (hooks_.vouched_now()) {
    // A vouched listener is not enough on its own: it may differ from the one the stored answers
    // were last cleared for.
    allow_clean(std::move(answer));
    return;
  }
  vouch_then_answer(address, std::move(answer));
}

void LocalUiGuard::vouch_then_answer(const std::string& address, Answer answer) {
  hooks_.run_off_ui([weak = weak_from_this(), address, answer = std::move(answer)]() mutable {
    RUVO_ASSERT_THREAD(kWorker);
    auto self = weak.lock();
    if (!self) return;
    LocalUiState state = self->hooks_.check();
    self->hooks_.post_to_ui([weak, address = std::move(address), answer = std::move(answer),
                             state = std::move(state)]() mutable {
      RUVO_ASSERT_THREAD(kUi);
      auto self = weak.lock();
      if (!self) return;
      if (state.answer == LocalUiAnswer::kStack) {
        self->allow_clean(std::move(answer));
        return;
      }
      answer(false);
      // A refused load counts as a loss only if the local UI is on screen; from another page the
      // load is just refused.
      if (self->showing_local_ui_) self->lost(address);
    });
  });
}

void LocalUiGuard::allow_clean(Answer answer) {
  ListenerIds listener = hooks_.vouched_listener();
  // The clearing done by `start` serves the first vouched listener. If that is A, A is recorded
  // and the load goes ahead at once; when B is vouched for later, B differs from A and the load
  // waits for a new clearing.
  if (clean_) {
    clean_ = false;
    cleared_for_ = listener;
  }
  if (cleared_for_ == listener) {
    answer(true);
    return;
  }
  // Another listener than the one whose pages stored what is there: nothing stored may answer
  // in its place, neither a service worker nor a cached answer, both of which answer loads
  // without the network.
  hooks_.clear_stored_answers(
      [weak = weak_from_this(), listener = std::move(listener), answer = std::move(answer)] {
        RUVO_ASSERT_THREAD(kUi);
        // Records the listener the clearing was begun for, not the one vouched for by now, which
        // may have changed meanwhile.
        if (auto self = weak.lock()) self->cleared_for_ = listener;
        answer(true);
      });
}

void LocalUiGuard::shown(const std::string& address) {
  RUVO_ASSERT_THREAD(kUi);
  showing_local_ui_ = is_local_ui_address(address);
  // The window went elsewhere while the local UI was given its while to come back: there is
  // nothing left to come back to, nor anything to leave.
  if (losing_ && !showing_local_ui_) moved_on_ = true;
  // One chain of timers is enough however many local UI pages are shown; the chain resets
  // `watching_` when it finds the window elsewhere, so the next page can start a new one.
  if (showing_local_ui_ && !watching_) {
    watching_ = true;
    watch();
  }
}

void LocalUiGuard::watch() {
  hooks_.post_to_ui_after(kLocalUiWatchInterval, [weak = weak_from_this()] {
    RUVO_ASSERT_THREAD(kUi);
    auto self = weak.lock();
    if (!self) return;
    if (!self->showing_local_ui_) {
      self->watching_ = false;
      return;
    }
    if (!self->losing_ && !self->hooks_.vouched_now()) self->lost(std::nullopt);
    self->watch();
  });
}

void LocalUiGuard::load_failed(const std::string& address) {
  RUVO_ASSERT_THREAD(kUi);
  if (is_local_ui_address(address)) lost(address);
}

void LocalUiGuard::connection_refused() {
  RUVO_ASSERT_THREAD(kUi);
  // The refusal itself shows that the vouched listener was gone, so it is not looked up again.
  if (showing_local_ui_) lost(std::nullopt);
}

void LocalUiGuard::connection_ended() {
  RUVO_ASSERT_THREAD(kUi);
  // Connections also end in ordinary use, so this is a loss only if the listener no longer holds
  // the port.
  if (showing_local_ui_ && !losing_ && !hooks_.vouched_now()) lost(std::nullopt);
}

bool LocalUiGuard::bridge_may_trust_local_ui() const {
  RUVO_ASSERT_THREAD(kUi);
  // Until the startup clearing is done, a page could still come from what an earlier run stored.
  return startup_clear_done_ && hooks_.vouched_now();
}

void LocalUiGuard::lost(std::optional<std::string> failed_address) {
  // Further reports during a wait neither extend its deadline nor replace the address to reload.
  if (losing_) return;
  losing_ = true;
  moved_on_ = false;
  // Wall-clock time, because it is passed on to `leave`; the deadline uses the steady clock, which
  // clock changes do not move.
  lost_at_ = std::chrono::system_clock::now();
  wait_for_comeback(hooks_.now() + kLocalUiComebackWait, std::move(failed_address));
}

// One round of the wait: check on the worker, then settle on the UI thread or pause and go again.
// With a 6000 ms wait and 500 ms pauses, instant checks would run at 0, 500 and so on up to 6000
// ms, 13 in all. The clock is read after the check, so even a slow first check gets its say.
void LocalUiGuard::wait_for_comeback(std::chrono::steady_clock::time_point deadline,
                                     std::optional<std::string> failed_address) {
  if (moved_on_) {
    losing_ = false;
    return;
  }
  hooks_.run_off_ui([weak = weak_from_this(), deadline, failed_address]() mutable {
    RUVO_ASSERT_THREAD(kWorker);
    auto self = weak.lock();
    if (!self) return;
    LocalUiState state = self->hooks_.check();
    std::string reason;
    const bool back = state.answer == LocalUiAnswer::kStack;
    const bool out_of_time = self->hooks_.now() >= deadline;
    // Asked for here because `gone_reason` must run off the UI thread, and only in the last round,
    // when the text is needed.
    if (!back && out_of_time) reason = self->hooks_.gone_reason(state);
    self->hooks_.post_to_ui([weak, back, out_of_time, deadline, reason = std::move(reason),
                             failed_address = std::move(failed_address)]() mutable {
      RUVO_ASSERT_THREAD(kUi);
      auto self = weak.lock();
      if (!self) return;
      if (back) {
        self->losing_ = false;
        if (failed_address) {
          self->hooks_.reload(*failed_address);
        } else {
          // No load is waiting, so the answer does nothing; the call is made for the clearing it
          // does if a different listener came back.
          self->allow_clean([](bool) {});
        }
        return;
      }
      if (!out_of_time) {
        self->hooks_.post_to_ui_after(kLocalUiComebackPause,
                                      [weak, deadline, failed_address = std::move(failed_address)] {
                                        RUVO_ASSERT_THREAD(kUi);
                                        if (auto self = weak.lock())
                                          self->wait_for_comeback(deadline, failed_address);
                                      });
        return;
      }
      self->losing_ = false;
      if (self->moved_on_) return;
      // Reset before leaving, so that connections closing with the page are not taken for a new
      // loss.
      self->showing_local_ui_ = false;
      self->hooks_.leave(reason, self->lost_at_);
    });
  });
}

}  // namespace ruvo
