#include "shell/context_menu.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include "core/link_actions.hpp"

namespace ruvo {
namespace {

struct EntryTarget {
  LinkAction action;
  const std::string* address;
};

// What an entry does with which address; nothing for the entries that open or fetch nothing.
// An empty address never passes: a frame's own address is not known to the menu, and a new window
// for it never opens anyway.
std::optional<EntryTarget> target_of(MenuEntry entry, const MenuTargets& targets) {
  static const std::string kNone;
  switch (entry) {
    case MenuEntry::kOpenLink:
      return EntryTarget{LinkAction::kOpen, &targets.link};
    case MenuEntry::kOpenLinkInNewWindow:
      return EntryTarget{LinkAction::kOpenInNewWindow, &targets.link};
    case MenuEntry::kDownloadLink:
      return EntryTarget{LinkAction::kDownload, &targets.link};
    case MenuEntry::kOpenImageInNewWindow:
      return EntryTarget{LinkAction::kOpenInNewWindow, &targets.image};
    case MenuEntry::kDownloadImage:
      return EntryTarget{LinkAction::kDownload, &targets.image};
    case MenuEntry::kOpenMediaInNewWindow:
      return EntryTarget{LinkAction::kOpenInNewWindow, &targets.media};
    case MenuEntry::kDownloadMedia:
      return EntryTarget{LinkAction::kDownload, &targets.media};
    case MenuEntry::kOpenFrameInNewWindow:
      return EntryTarget{LinkAction::kOpenInNewWindow, &kNone};
    case MenuEntry::kOther:
    case MenuEntry::kSeparator:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::vector<bool> kept_menu_entries(const std::vector<MenuEntry>& entries,
                                    const MenuTargets& targets, std::string_view shown_page) {
  std::vector<bool> kept(entries.size(), false);
  // The entries shown so far, by index: a separator needs something before it, and one after.
  std::optional<std::size_t> last_shown;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == MenuEntry::kSeparator) {
      if (!last_shown || entries[*last_shown] == MenuEntry::kSeparator) continue;
    } else if (auto target = target_of(entries[i], targets);
               target && (target->address->empty() ||
                          !link_action_allowed(target->action, shown_page, *target->address))) {
      continue;
    }
    kept[i] = true;
    last_shown = i;
  }
  // Separators left at the end.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (!kept[i]) continue;
    if (entries[i] != MenuEntry::kSeparator) break;
    kept[i] = false;
  }
  return kept;
}

}  // namespace ruvo
