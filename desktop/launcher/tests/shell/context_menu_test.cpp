#include "shell/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ruvo {
namespace {

// The entries offered for a right click on a link that holds an image, in the engine's order,
// each with a name for the test to read.
const std::vector<std::pair<std::string, MenuEntry>> kLinkAndImageMenu = {
    {"open link", MenuEntry::kOpenLink},
    {"open link in new window", MenuEntry::kOpenLinkInNewWindow},
    {"download link", MenuEntry::kDownloadLink},
    {"copy link", MenuEntry::kOther},
    {"--", MenuEntry::kSeparator},
    {"open image in new window", MenuEntry::kOpenImageInNewWindow},
    {"download image", MenuEntry::kDownloadImage},
    {"copy image", MenuEntry::kOther},
    {"--", MenuEntry::kSeparator},
    {"open frame in new window", MenuEntry::kOpenFrameInNewWindow},
};

std::vector<std::string> filtered(const MenuTargets& targets, std::string_view shown_page) {
  std::vector<MenuEntry> entries;
  for (const auto& [name, entry] : kLinkAndImageMenu) entries.push_back(entry);
  const std::vector<bool> kept = kept_menu_entries(entries, targets, shown_page);
  std::vector<std::string> left;
  for (std::size_t i = 0; i < kLinkAndImageMenu.size(); ++i) {
    if (kept.at(i)) left.push_back(kLinkAndImageMenu[i].first);
  }
  return left;
}

using Names = std::vector<std::string>;

TEST(ContextMenuFilter, KeepsOnlyEntriesThatLeadWhereTheRulesAllow) {
  // On a local UI page, a link and an image of its own: everything but a second window.
  EXPECT_EQ(
      filtered({"http://127.0.0.1:3000/report", "http://127.0.0.1:3000/chart.png", ""},
               "http://127.0.0.1:3000/chat"),
      (Names{"open link", "download link", "copy link", "--", "download image", "copy image"}));
  // A listed sign-in host opens in the browser, from the window or a new one; never downloads.
  EXPECT_EQ(filtered({"https://github.com/login", "https://example.com/x.png", ""},
                     "http://127.0.0.1:3000/chat"),
            (Names{"open link", "open link in new window", "copy link", "--", "copy image"}));
  // A page on another port, linking to an ordinary web site: nothing to open, nothing to save.
  EXPECT_EQ(filtered({"https://example.com/x.desktop", "", ""}, "http://127.0.0.1:3001/"),
            (Names{"copy link", "--", "copy image"}));
}

}  // namespace
}  // namespace ruvo
