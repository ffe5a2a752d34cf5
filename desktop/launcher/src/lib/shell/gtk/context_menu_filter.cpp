#include "shell/gtk/context_menu_filter.hpp"

#include <optional>
#include <vector>

#include "core/link_actions.hpp"

namespace ruvo::gtk {
namespace {

struct EntryTarget {
  LinkAction action;
  const std::string* address;
};

// What an entry does with which address; nothing for the entries that open or fetch nothing.
// An empty address never passes: a frame's own address is not known to the menu, and a new window
// for it never opens anyway.
std::optional<EntryTarget> target_of(WebKitContextMenuAction action, const MenuTargets& targets) {
  static const std::string kNone;
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return EntryTarget{LinkAction::kOpen, &targets.link};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return EntryTarget{LinkAction::kOpenInNewWindow, &targets.link};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return EntryTarget{LinkAction::kDownload, &targets.link};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return EntryTarget{LinkAction::kOpenInNewWindow, &targets.image};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return EntryTarget{LinkAction::kDownload, &targets.image};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return EntryTarget{LinkAction::kOpenInNewWindow, &targets.media};
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return EntryTarget{LinkAction::kDownload, &targets.media};
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return EntryTarget{LinkAction::kOpenInNewWindow, &kNone};
    default:
      return std::nullopt;
  }
}

bool is_separator(WebKitContextMenuItem* item) {
  return webkit_context_menu_item_is_separator(item);
}

}  // namespace

void remove_refused_link_entries(WebKitContextMenu* menu, const MenuTargets& targets,
                                 std::string_view shown_page) {
  // The menu's list is its own and changes with each removal: decide first, remove after.
  std::vector<WebKitContextMenuItem*> refused;
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    auto target = target_of(webkit_context_menu_item_get_stock_action(item), targets);
    if (target && (target->address->empty() ||
                   !link_action_allowed(target->action, shown_page, *target->address))) {
      refused.push_back(item);
    } else {
      kept.push_back(item);
    }
  }
  std::vector<WebKitContextMenuItem*> shown;
  for (WebKitContextMenuItem* item : kept) {
    if (is_separator(item) && (shown.empty() || is_separator(shown.back()))) {
      refused.push_back(item);
    } else {
      shown.push_back(item);
    }
  }
  while (!shown.empty() && is_separator(shown.back())) {
    refused.push_back(shown.back());
    shown.pop_back();
  }
  for (WebKitContextMenuItem* item : refused) webkit_context_menu_remove(menu, item);
}

}  // namespace ruvo::gtk
