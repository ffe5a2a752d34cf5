#pragma once

#include <string>

namespace ruvo {

// Keyboard focus never leaves the window's page, as in a browser tab: Tab past the page's last
// control lands on its first, and Shift+Tab past the first on its last. A backend whose web view
// hands the focus back to the toolkit at either end keeps it, and runs this script in the page
// (in a script world of its own, so that the page's own globals cannot change what it does).
// `forward`: the focus ran off the end (Tab) rather than the start (Shift+Tab).
std::string focus_wrap_script(bool forward);

// The name of that script world.
inline constexpr const char* kFocusWrapWorld = "ruvo-focus-wrap";

}  // namespace ruvo
