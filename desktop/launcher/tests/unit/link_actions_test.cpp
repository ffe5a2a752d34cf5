/*
 * Pins the address rules behind link actions: which pages count as the local UI, which actions a
 * link may offer on a given page, and what a subframe may show. The answers come from the action
 * and the address texts alone, so the tests are plain tables without a window or a server.
 */
#include "core/link_actions.hpp"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

constexpr std::string_view kLocalUiPage = "http://127.0.0.1:3000/chat";

TEST(LinkActions, RecognisesTheLocalUiByItsTwoNamesAndPort) {
  for (std::string_view page : {"http://127.0.0.1:3000/chat", "http://localhost:3000/",
                                "http://LOCALHOST:3000/settings?x=1"}) {
    EXPECT_TRUE(is_local_ui_page(page)) << page;
  }
  for (std::string_view page :
       {"http://127.0.0.1:3001/chat", "https://127.0.0.1:3000/", "http://127.0.0.1/",
        "app://localhost/index.html", "http://[::1]:3000/", "http://127.0.0.2:3000/", "", "x"}) {
    EXPECT_FALSE(is_local_ui_page(page)) << page;
  }
}

TEST(LinkActions, AllowOnlyWhatTheNavigationRulesLetLeadSomewhere) {
  struct Case {
    LinkAction action;
    std::string_view shown_page;
    std::string_view address;
    bool allowed;
  };
  // The same address can pass for one action and fail for another. A github.com link may be
  // opened, since it goes to the system browser, but not downloaded. For downloads the shown page
  // must be the local UI on port 3000, while the file itself may come from port 8080 on the same
  // host.
  const Case cases[] = {
      // In the window: what it may load, or what goes to the system browser instead.
      {LinkAction::kOpen, kLocalUiPage, "http://127.0.0.1:3000/other", true},
      {LinkAction::kOpen, kLocalUiPage, "https://github.com/login", true},
      {LinkAction::kOpen, kLocalUiPage, "https://example.com/", false},
      {LinkAction::kOpen, kLocalUiPage, "file:///etc/passwd", false},
      // A new window never opens; only the browser hand-off is left.
      {LinkAction::kOpenInNewWindow, kLocalUiPage, "https://github.com/login", true},
      {LinkAction::kOpenInNewWindow, kLocalUiPage, "http://127.0.0.1:3000/other", false},
      {LinkAction::kOpenInNewWindow, kLocalUiPage, "https://example.com/", false},
      // Downloads: from the local UI's pages, of what the window could load.
      {LinkAction::kDownload, kLocalUiPage, "http://127.0.0.1:3000/export.csv", true},
      {LinkAction::kDownload, "http://localhost:3000/", "http://127.0.0.1:8080/file", true},
      {LinkAction::kDownload, kLocalUiPage, "blob:http://127.0.0.1:3000/1b2c", true},
      {LinkAction::kDownload, kLocalUiPage, "data:text/plain,hello", true},
      {LinkAction::kDownload, kLocalUiPage, "https://example.com/x.desktop", false},
      {LinkAction::kDownload, kLocalUiPage, "https://github.com/x.zip", false},
      {LinkAction::kDownload, kLocalUiPage, "file:///etc/passwd", false},
      {LinkAction::kDownload, "http://127.0.0.1:3001/", "http://127.0.0.1:3000/export.csv", false},
      {LinkAction::kDownload, "app://localhost/index.html", "http://127.0.0.1:3000/x", false},
      {LinkAction::kDownload, "", "http://127.0.0.1:3000/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_action_allowed(c.action, c.shown_page, c.address), c.allowed)
        << static_cast<int>(c.action) << " " << c.address << " on " << c.shown_page;
  }
}

TEST(LinkActions, KeepTheLauncherPagesOutOfFrames) {
  EXPECT_FALSE(subframe_may_show("app://localhost/index.html"));
  EXPECT_FALSE(subframe_may_show("APP://localhost/"));
  EXPECT_FALSE(subframe_may_show("not an address"));
  EXPECT_TRUE(subframe_may_show("http://127.0.0.1:3001/frame"));
  EXPECT_TRUE(subframe_may_show("about:blank"));
}

}  // namespace
}  // namespace ruvo
