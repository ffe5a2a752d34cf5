/*
 * Works out how long to wait before reloading the launcher page, from the time between one process
 * end and the next, and words the log line for it.
 */
#include "shell/reload_backoff.hpp"

#include <algorithm>

namespace ruvo {
namespace {

using std::chrono::milliseconds;

constexpr auto kQuickRepeat = std::chrono::seconds(10);
constexpr milliseconds kFirstRetryDelay{1000};
constexpr milliseconds kLongestRetryDelay{30000};

const char* end_text(WebProcessEnd reason) {
  switch (reason) {
    case WebProcessEnd::kCrashed:
      return "crashed";
    case WebProcessEnd::kOutOfMemory:
      return "ran out of memory";
    case WebProcessEnd::kEnded:
      break;
  }
  return "was ended";
}

}  // namespace

milliseconds ReloadBackoff::delay_after_end(std::chrono::steady_clock::time_point now) {
  if (last_end_ && now - *last_end_ < kQuickRepeat) {
    // Doubling alone would stay at zero, so the clamp lifts the first repeat to 1000 ms: ends at 0
    // s, 3 s and 6 s give 0, 1000 and 2000 ms.
    delay_ = std::clamp(delay_ * 2, kFirstRetryDelay, kLongestRetryDelay);
  } else {
    delay_ = milliseconds(0);
  }
  last_end_ = now;
  return delay_;
}

std::string reload_note(WebProcessEnd reason, milliseconds delay) {
  std::string note = std::string("[ruvo window] the page's web process ") + end_text(reason) +
                     "; reloading the launcher page";
  if (delay.count() > 0) note += " in " + std::to_string(delay.count()) + " ms";
  return note;
}

}  // namespace ruvo
