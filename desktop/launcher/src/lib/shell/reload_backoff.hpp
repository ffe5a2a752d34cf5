#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "shell/backend.hpp"

namespace ruvo {

// When to reload the launcher page after the web process ended. Without its web process the view
// shows a frozen picture of the last page; the launcher page is the one address known to be sound,
// as the page that was shown may be the one that ended it. A process that ends again soon after
// the last one gets its reload later each time, so a page that keeps ending it cannot keep the
// launcher spinning.
class ReloadBackoff {
 public:
  // The process ended at `now`: how long to wait before the reload.
  std::chrono::milliseconds delay_after_end(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_end_;
  std::chrono::milliseconds delay_{0};
};

// The line the launcher writes on standard error for it.
std::string reload_note(WebProcessEnd reason, std::chrono::milliseconds delay);

}  // namespace ruvo
