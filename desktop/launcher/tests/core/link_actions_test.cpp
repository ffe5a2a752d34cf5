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
      // A menu's download entries: the local UI's own files, on its own pages.
      {LinkAction::kDownload, kLocalUiPage, "http://127.0.0.1:3000/export.csv", true},
      {LinkAction::kDownload, "http://localhost:3000/", "http://127.0.0.1:8080/file", false},
      {LinkAction::kDownload, kLocalUiPage, "blob:http://127.0.0.1:3000/1b2c", true},
      {LinkAction::kDownload, kLocalUiPage, "data:text/plain,hello", false},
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

TEST(LinkActions, KeepOnlyDownloadsTheLocalUiItselfAskedFor) {
  using enum DownloadAsker;
  struct Case {
    DownloadAsker asker;
    std::string_view shown_page;
    std::string_view address;
    bool allowed;
  };
  const Case cases[] = {
      // The local UI's own page: its attachment answers and its links the user clicked.
      {kMainFrameAnswer, kLocalUiPage, "http://127.0.0.1:3000/export?format=csv", true},
      {kMainFrameClick, kLocalUiPage, "http://127.0.0.1:3000/files/report.csv", true},
      {kMainFrameClick, kLocalUiPage, "blob:http://127.0.0.1:3000/1b2c", true},
      {kMainFrameClick, kLocalUiPage, "data:text/plain,hello", true},
      {kMenuChoice, kLocalUiPage, "http://127.0.0.1:3000/files/report.csv", true},
      // Nothing the window saw asked: a script, or a frame's own click or navigation.
      {kUnknown, kLocalUiPage, "http://127.0.0.1:3000/files/report.csv", false},
      {kUnknown, kLocalUiPage, "blob:http://127.0.0.1:3000/1b2c", false},
      {kUnknown, kLocalUiPage, "data:text/plain,hello", false},
      // Other ports, also as the origin of a blob, whoever asks.
      {kMainFrameAnswer, kLocalUiPage, "http://127.0.0.1:3001/attachment/x.desktop", false},
      {kMainFrameClick, kLocalUiPage, "http://127.0.0.1:3001/attachment/x.desktop", false},
      {kMainFrameClick, kLocalUiPage, "blob:http://127.0.0.1:3001/1b2c", false},
      {kMainFrameClick, kLocalUiPage, "blob:null/1b2c", false},
      {kMenuChoice, kLocalUiPage, "http://localhost:8080/x.desktop", false},
      // The menu cannot tell which frame a data: image came from; an answer is never one.
      {kMenuChoice, kLocalUiPage, "data:image/png;base64,AAAA", false},
      {kMainFrameAnswer, kLocalUiPage, "data:text/plain,hello", false},
      // Only while the window shows the local UI, and only what it could load.
      {kMainFrameClick, "http://127.0.0.1:3001/", "http://127.0.0.1:3000/export.csv", false},
      {kMainFrameAnswer, "app://localhost/index.html", "http://127.0.0.1:3000/x", false},
      {kMainFrameClick, kLocalUiPage, "file:///etc/passwd", false},
      {kMainFrameClick, kLocalUiPage, "https://example.com/x.desktop", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        download_allowed({.shown_page = c.shown_page, .address = c.address, .asker = c.asker}),
        c.allowed)
        << static_cast<int>(c.asker) << " " << c.address << " on " << c.shown_page;
  }
}

TEST(LinkActions, KeepADownloadOnlyWhenItsAnswerCameFromTheLocalUi) {
  for (std::string_view answer : {"http://127.0.0.1:3000/files/report.csv",
                                  "blob:http://127.0.0.1:3000/1b2c", "data:text/plain,hello"}) {
    EXPECT_TRUE(download_answer_allowed(answer)) << answer;
  }
  for (std::string_view answer : {"http://127.0.0.1:3001/files/report.csv",
                                  "https://example.com/report.csv", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(download_answer_allowed(answer)) << answer;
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
