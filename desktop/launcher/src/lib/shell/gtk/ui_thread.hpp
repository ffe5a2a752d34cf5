#pragma once

#include <chrono>
#include <functional>

namespace ruvo::gtk {

// Runs `task` on the UI thread, always later, never inside this call; tasks posted from any
// threads run in the order they were posted. Callable from any thread at any time.
void post_to_ui(std::function<void()> task);
// Runs `task` on the UI thread once `delay` has passed. Callable from any thread.
void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace ruvo::gtk
