#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/local_ui_check.hpp"

namespace ruvo {

// How long a local UI that went away is given to come back before the window leaves it (a
// restart of the UI's container takes a few seconds), and how often it is asked meanwhile.
inline constexpr std::chrono::milliseconds kLocalUiComebackWait{6000};
inline constexpr std::chrono::milliseconds kLocalUiComebackPause{500};
// How often the listener of a local UI on screen is looked at. Trust does not hang on it: every
// load and every connection is checked on its own, a page that asks for anything after its stack
// went away finds out at once, and so does one whose open connections the stack's end closed.
// The look only brings a page that holds no connection and asks for nothing back to the control
// panel, so it may be rare: a timer that wakes the launcher every second costs more than a whole
// idle page does.
inline constexpr std::chrono::milliseconds kLocalUiWatchInterval{30000};

// Whether `address` is on the local UI's origin (http://127.0.0.1:3000), whatever its path.
bool is_local_ui_address(std::string_view address);

// Keeps the window's trust in the local UI tied to the listener the stack vouched for, for as long
// as the window shows it. Every load of the local UI's origin waits until that listener still
// holds the port, or a new one has been vouched for by `status` (off the UI thread); what is
// stored for the origin (service workers, HTTP caches) is cleared first whenever the vouched
// listener is another than the one it was last cleared for. When the local UI goes away while
// shown, or a load of it fails or is refused, it gets a short while to come back before the window
// goes back to the launcher page with a line saying why.
//
// Everything but the hooks marked otherwise runs on the UI thread.
class LocalUiGuard : public std::enable_shared_from_this<LocalUiGuard> {
 public:
  using Answer = std::function<void(bool allowed)>;
  using Task = std::function<void()>;

  struct Hooks {
    // What holds the port now, `status` asked if need be. Off the UI thread.
    std::function<LocalUiState()> check;
    // Whether the vouched listener still holds the port. Any thread; cheap.
    std::function<bool()> vouched_now;
    // The listener last vouched for. Any thread.
    std::function<ListenerIds()> vouched_listener;
    // Why the local UI went away, in the user's words. Off the UI thread.
    std::function<std::string(const LocalUiState&)> gone_reason;
    // The clock the wait for a comeback is counted on.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Runs a task off the UI thread, and on the UI thread (later, or after a delay).
    std::function<void(Task)> run_off_ui;
    std::function<void(Task)> post_to_ui;
    std::function<void(std::chrono::milliseconds, Task)> post_to_ui_after;
    // Clears what is stored for the local UI's origin that could answer a load in the stack's
    // place (service workers, HTTP caches), then calls `done` on the UI thread.
    std::function<void(Task done)> clear_stored_answers;
    // Loads this address in the window again (a failed load whose stack came back).
    std::function<void(const std::string& address)> reload;
    // Leaves the local UI for the launcher page, which says why (`reason`, in the user's words)
    // and since when.
    std::function<void(const std::string& reason, std::chrono::system_clock::time_point since)>
        leave;
  };

  static std::shared_ptr<LocalUiGuard> create(Hooks hooks);

  // Clears what an earlier run may have stored; loads of the local UI wait until that is done.
  void start();

  // Decides a load of `address` in the window: at once, or later when the listener must be
  // vouched for first. `answer` is called exactly once, on the UI thread.
  void decide(const std::string& address, Answer answer);

  // The window's main frame now shows `address` (a load committed).
  void shown(const std::string& address);

  // A main-frame load of `address` failed for want of an answer.
  void load_failed(const std::string& address);

  // A connection of the window's to the local UI's address was closed unproven: the vouched
  // listener no longer held the port around its connect.
  void connection_refused();

  // A connection of the window's to the local UI's address ended: whether the vouched listener
  // still holds the port is looked at now rather than at the next look.
  void connection_ended();

  // Whether a page of the local UI's origin may use the command bridge now.
  bool bridge_may_trust_local_ui() const;

 private:
  explicit LocalUiGuard(Hooks hooks);
  struct Waiting {
    std::string address;
    Answer answer;
  };
  void vouch_then_answer(const std::string& address, Answer answer);
  void allow_clean(Answer answer);
  void watch();
  void lost(std::optional<std::string> failed_address);
  void wait_for_comeback(std::chrono::steady_clock::time_point deadline,
                         std::optional<std::string> failed_address);
  // When the local UI was last seen going away.
  std::chrono::system_clock::time_point lost_at_;

  Hooks hooks_;
  bool started_ = false;
  bool startup_clear_done_ = false;
  std::deque<Waiting> waiting_;
  // The listener what is stored was last cleared for; while `clean_`, no page of the
  // local UI has loaded since the start's clearing, so the first vouched listener needs none.
  std::optional<ListenerIds> cleared_for_;
  bool clean_ = true;
  bool showing_local_ui_ = false;
  bool watching_ = false;
  bool losing_ = false;
  // The window showed another page than the local UI since it was lost.
  bool moved_on_ = false;
};

}  // namespace ruvo
