#pragma once

#include <functional>

namespace ruvo::gtk {

// Runs `task` on the UI thread (the thread running the default GLib main context), always later,
// never inside this call. Tasks posted from any threads run in the order they were posted.
void post_to_ui(std::function<void()> task);

}  // namespace ruvo::gtk
