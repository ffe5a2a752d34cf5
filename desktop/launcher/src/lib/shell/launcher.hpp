#pragma once

#include "core/result.hpp"

namespace ruvo {

// Builds the launcher on the backend the build chose and runs it until the application ends (the
// main window closed). Fails when it cannot be built or run; the caller reports that and exits
// non-zero.
//
// `--help`, `--version` and `--diagnostics` are answered without a window. Otherwise one instance
// runs per session: the other arguments are deep-link addresses. The first launch takes its own
// as the launch addresses; a later launch forwards its addresses (or, without any, a request to
// bring the window forward) to the running instance and exits with status 0.
//
// `--automation` (as WebKitWebDriver passes it) hands the main window to the automation session;
// such an instance claims the single-instance name only when it is free, so that a test session
// never hands its start to another instance.
Status run_launcher(int argc, char** argv);

}  // namespace ruvo
