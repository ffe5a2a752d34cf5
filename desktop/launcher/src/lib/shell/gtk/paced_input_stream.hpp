#pragma once

#include <gio/gio.h>

#include <string>

#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {

// A stream over `text` for the engine to read a scheme response from, handing out its first
// megabyte at once and the rest at a steady rate, each read completing below the priority of
// drawing. The engine reads a response piece by piece, one message to the page's
// process each, as fast as the reads complete; an answer of hundreds of megabytes then floods the
// page's process faster than the page takes the pieces, and the engine's buffering of the backlog
// costs time that grows with its square, freezing the window for seconds.
GObjectPtr<GInputStream> paced_input_stream(std::string text);

}  // namespace ruvo::gtk
