#pragma once

#include <gdk/gdk.h>

#include "shell/painting.hpp"

namespace ruvo::gtk {

// Reads the machine's painting facts (the user's variables, the render nodes, and where that can
// change anything, the GL renderer of `display`), chooses the path, and sets the toolkit's
// renderer for `display` by it. The web view's side is for the web context to apply.
PaintingPath choose_painting_for(GdkDisplay* display);

}  // namespace ruvo::gtk
