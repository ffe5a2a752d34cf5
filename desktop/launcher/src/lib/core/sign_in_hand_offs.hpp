#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace ruvo {

// When the window last sent the user to a sign-in service in the system browser. A sign-in link
// that follows such a hand-off soon after is the user's own; any other may have been pushed by
// whatever page the browser shows, so it is asked about first. Noted from the navigation hooks
// (UI thread) and the open commands (worker), read by the deep-link handling: any thread.
class SignInHandOffs {
 public:
  // Elapsed time, not the wall clock: setting the clock must neither revive nor expire a hand-off.
  using Clock = std::chrono::steady_clock;
  // How long a hand-off vouches for the sign-in link that comes back from it.
  static constexpr std::chrono::minutes kFreshFor{15};

  // `address` went to the system browser at `now`; noted when it is an external service's page.
  void noted(std::string_view address, Clock::time_point now);
  // Whether one was noted within `kFreshFor` before `now`.
  bool recent(Clock::time_point now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

}  // namespace ruvo
