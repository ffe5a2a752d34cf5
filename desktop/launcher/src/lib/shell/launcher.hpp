#pragma once

#include "core/result.hpp"

namespace ruvo::gtk {

// Builds the GTK/WebKit shell and runs it until the application ends (the main window closed).
// Fails when the shell cannot be built or run; the caller reports that and exits non-zero.
//
// One instance per session: the other arguments are deep-link addresses. The first launch takes
// its own as the launch addresses; a later launch forwards its addresses (or, without any, a
// request to bring the window forward) to the running instance over the session bus and exits
// with status 0. Without a session bus every launch runs on its own.
//
// `--automation` (as WebKitWebDriver passes it) allows WebKit's automation session and hands it
// the main window's web view; such an instance claims the single-instance name only when it is
// free, so that a test session never hands its start to another instance.
Status run(int argc, char** argv);

}  // namespace ruvo::gtk
