#pragma once

#include <webkit/webkit.h>

namespace ruvo::gtk {

// A web view that keeps the keyboard focus when its page runs out of controls. WebKitGTK hands
// the focus to the toolkit past the page's last control (or before its first); the window's
// focus chain would then walk into the view's own hidden helper widgets, which keep Tab for
// themselves, and the user could only get back with the mouse. This view keeps the focus instead
// and emits `kFocusLeftPage` (with a gboolean: forward) so that its owner moves the page's focus
// to its other end.
GType focus_keeping_view_get_type();

inline constexpr const char* kFocusLeftPage = "focus-left-page";

}  // namespace ruvo::gtk
