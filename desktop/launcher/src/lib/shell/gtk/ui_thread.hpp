#pragma once

#include <chrono>
#include <functional>

namespace ruvo::gtk {

// Runs `task` on the UI thread (the thread running the default GLib main context), always later,
// never inside this call. Tasks posted from any threads run in the order they were posted.
void post_to_ui(std::function<void()> task);

// Runs `task` on the UI thread once `delay` has passed.
void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace ruvo::gtk
