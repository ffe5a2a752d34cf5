#pragma once

#include <webkit/webkit.h>

#include <string>
#include <string_view>

namespace ruvo::gtk {

// The addresses a context menu's entries act on (empty when the click was on no such element).
struct MenuTargets {
  std::string link;
  std::string image;
  std::string media;
};

// Removes the entries that would open or download an address the navigation rules refuse while
// the window shows `shown_page` ("Download Linked File" would otherwise fetch any address the
// window itself may never load), then the separators left at an end or next to each other.
void remove_refused_link_entries(WebKitContextMenu* menu, const MenuTargets& targets,
                                 std::string_view shown_page);

}  // namespace ruvo::gtk
