#pragma once

#include <gio/gio.h>

#include <string>

#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {

// A stream over `text` for the engine to read a scheme response from, at the pace
// `paced_read_wait` sets, each read completing below the priority of drawing.
GObjectPtr<GInputStream> paced_input_stream(std::string text);

}  // namespace ruvo::gtk
