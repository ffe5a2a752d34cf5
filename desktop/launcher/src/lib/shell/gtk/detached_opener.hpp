#pragma once

#include <string>
#include <vector>

#include "core/navigation_policy.hpp"

namespace ruvo::gtk {

// The navigation hooks' way to the system browser. The opener program (`opener_argv` followed by
// the address) is started and left to run; the hook returns as soon as it has started, however
// long the program then takes (a desktop opener may wait for the browser it launched). GLib reaps
// the program when it exits. A failure to start is dropped, as the hooks have nobody to tell.
// Call on the UI thread.
ExternalOpener detached_system_opener(std::vector<std::string> opener_argv);

}  // namespace ruvo::gtk
