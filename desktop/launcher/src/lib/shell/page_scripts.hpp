#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"

namespace ruvo {

// The scripts the shell puts into every page and frame at document start, in order: the
// `window.__SHELL__` command interface and the interception of links that open in a new tab.
std::vector<std::string> shell_page_scripts();

// The local UI's own page reports the links the user clicks in it, from a script world of its own:
// neither its frames nor the page's scripts can post there, and the navigation a click starts
// does not say which frame it came from. Only the user's clicks count. Each message is the
// address of the link clicked.
MessagingScript page_click_script();
inline constexpr std::string_view kPageClickHandler = "ruvoPageClick";

}  // namespace ruvo
