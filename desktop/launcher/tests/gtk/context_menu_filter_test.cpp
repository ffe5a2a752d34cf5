#include "shell/gtk/context_menu_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ruvo::gtk {
namespace {

// The stock entries WebKit offers for a right click on a link that holds an image, in its order.
const std::vector<WebKitContextMenuAction> kLinkAndImageMenu = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,  // a separator
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
};

std::vector<WebKitContextMenuAction> filtered(const MenuTargets& targets,
                                              std::string_view shown_page) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : kLinkAndImageMenu) {
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  remove_refused_link_entries(menu, targets, shown_page);
  std::vector<WebKitContextMenuAction> left;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    left.push_back(
        webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(at->data)));
  }
  g_object_unref(menu);
  return left;
}

TEST(ContextMenuFilter, KeepsOnlyEntriesThatLeadWhereTheRulesAllow) {
  // On a local UI page, a link and an image of its own: everything but a second window.
  EXPECT_EQ(
      filtered({"http://127.0.0.1:3000/report", "http://127.0.0.1:3000/chart.png", ""},
               "http://127.0.0.1:3000/chat"),
      (std::vector{
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}));
  // A listed sign-in host opens in the browser, from the window or a new one; never downloads.
  EXPECT_EQ(
      filtered({"https://github.com/login", "https://example.com/x.png", ""},
               "http://127.0.0.1:3000/chat"),
      (std::vector{
          WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}));
  // A page on another port, linking to an ordinary web site: nothing to open, nothing to save.
  EXPECT_EQ(filtered({"https://example.com/x.desktop", "", ""}, "http://127.0.0.1:3001/"),
            (std::vector{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                         WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
                         WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}));
}

}  // namespace
}  // namespace ruvo::gtk
