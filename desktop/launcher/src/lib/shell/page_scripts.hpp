#pragma once

#include <webkit/webkit.h>

namespace ruvo::gtk {

// Adds the shell's page scripts to `manager`, for the top frame and every sub-frame, at document
// start: the `window.__SHELL__` command interface and the interception of links that open in a
// new tab.
void add_shell_scripts(WebKitUserContentManager* manager);

}  // namespace ruvo::gtk
