#pragma once

#include "core/result.hpp"

namespace ruvo::gtk {

// Builds the GTK/WebKit shell and runs it until the application ends (the main window closed).
// Fails when the shell cannot be built or run; the caller reports that and exits non-zero.
//
// `--automation` (as WebKitWebDriver passes it) allows WebKit's automation session and hands it
// the main window's web view; such an instance also runs without claiming the application's
// single-instance name, so that test sessions never hand their start to another instance.
Status run(int argc, char** argv);

}  // namespace ruvo::gtk
