#pragma once

#include <string_view>
#include <vector>

#include "shell/backend.hpp"

namespace ruvo {

// Which of a context menu's entries stay, one flag each: none that would open or download an
// address the navigation rules refuse while the window shows `shown_page` ("Download Linked File"
// would otherwise fetch any address the window itself may never load), and no separator left at an
// end or next to another.
std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries,
                                    const MenuTargets& targets, std::string_view shown_page);

}  // namespace ruvo
