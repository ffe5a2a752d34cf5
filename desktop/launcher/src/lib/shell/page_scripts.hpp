#pragma once

#include <string>
#include <vector>

namespace ruvo {

// The scripts the shell puts into every page and frame at document start, in order: the
// `window.__SHELL__` command interface and the interception of links that open in a new tab.
std::vector<std::string> shell_page_scripts();

}  // namespace ruvo
