/*
 * Checks how the main window is moved to an address, first through `navigate_main_to` and then
 * through `show_local_ui` and `stack_open`, which ask a probe about the local UI beforehand. The
 * fakes log lookups and requests in order, so a test can tell how far a call got before it
 * stopped. The probes `up`, `down` and `held_by_node` are passed as functions and give fixed
 * answers, so no port is touched.
 */
#include "core/window_navigation.hpp"

#include <gtest/gtest.h>

#include "core/url/url.hpp"
#include "window_fakes.hpp"

namespace ruvo {
namespace {

using window_testing::RecordingApp;
using Requests = std::vector<std::string>;

// The complete log of a successful move. The order matters: the window is resized before it
// navigates and is shown and focused only afterwards.
const Requests kFullMove = {"set_inner_size 1280x840",
                            "set_min_inner_size 900x600",
                            "navigate http://127.0.0.1:3000/chat",
                            "unminimize",
                            "show",
                            "focus"};

LocalUiState up() {
  return {LocalUiAnswer::kStack, {}};
}
LocalUiState down() {
  return {LocalUiAnswer::kNothing, {}};
}
// The second field carries the message for the user; the other two answers leave it empty.
LocalUiState held_by_node() {
  return {LocalUiAnswer::kOther,
          "Port 3000 is in use by node (pid 4242). Quit it and click Retry."};
}

TEST(NavigateMainTo, IssuesEveryRequestInOrderWithTheParsedAddress) {
  RecordingApp app;
  // The blanks are trimmed, scheme and host become lower case and the space turns into %20, so the
  // window receives the parsed form and not the text passed in.
  ASSERT_TRUE(navigate_main_to(app, "  HTTP://LocalHost:5173/a b?x=1#top"));
  EXPECT_EQ(app.lookups, Requests{"main"});
  EXPECT_EQ(app.main->requests, (Requests{"set_inner_size 1280x840", "set_min_inner_size 900x600",
                                          "navigate http://localhost:5173/a%20b?x=1#top",
                                          "unminimize", "show", "focus"}));
}

TEST(NavigateMainTo, IgnoresFailuresOfEveryRequestButTheNavigation) {
  // The last set refuses everything except "navigate", so the failures are ignored together as
  // well as one by one.
  const std::vector<std::set<std::string, std::less<>>> failing_sets = {
      {"set_inner_size"}, {"set_min_inner_size"},
      {"unminimize"},     {"show"},
      {"focus"},          {"set_inner_size", "set_min_inner_size", "unminimize", "show", "focus"},
  };
  for (const auto& failing : failing_sets) {
    RecordingApp app;
    app.main->failing = failing;
    const Status moved = navigate_main_to(app, "http://127.0.0.1:3000/chat");
    EXPECT_TRUE(moved) << moved.error();
    // Refused requests are logged too, so the full list shows that no failure cut the sequence
    // short.
    EXPECT_EQ(app.main->requests, kFullMove);
  }
}

TEST(NavigateMainTo, FailedNavigationIsReturnedUnchangedAndStopsBeforeShowingTheWindow) {
  RecordingApp app;
  app.main->failing = {"navigate"};
  const Status moved = navigate_main_to(app, "http://127.0.0.1:3000/chat");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "navigate refused by the shell");
  // The size changes made before the navigation stay.
  EXPECT_EQ(app.main->requests, (Requests{"set_inner_size 1280x840", "set_min_inner_size 900x600",
                                          "navigate http://127.0.0.1:3000/chat"}));
}

TEST(NavigateMainTo, AddressThatDoesNotParseTouchesNothing) {
  for (const char* address :
       {"/chat", "", "127.0.0.1:3000/chat", "http://[::1", "http://a:99999/"}) {
    RecordingApp app;
    const Status moved = navigate_main_to(app, address);
    ASSERT_FALSE(moved) << address;
    EXPECT_EQ(moved.error(), Url::parse(address).error()) << address;
    // No lookup was made, so the address is parsed before the window is searched for.
    EXPECT_TRUE(app.lookups.empty()) << address;
    EXPECT_TRUE(app.main->requests.empty()) << address;
  }
}

TEST(NavigateMainTo, MissingMainWindow) {
  RecordingApp app;
  app.main.reset();
  const Status moved = navigate_main_to(app, "http://127.0.0.1:3000/chat");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Main window not found");
}

TEST(ShowLocalUi, LocalUiDownLeavesTheWindowAlone) {
  const std::string not_reachable =
      "Local UI is not reachable on http://127.0.0.1:3000. Start the stack first.";
  RecordingApp app;
  const auto shown = show_local_ui(app, down);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), not_reachable);
  const auto opened = stack_open(app, down);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), not_reachable);
  // The probe's answer is acted on before the window is looked up, so the page on display stays.
  EXPECT_TRUE(app.lookups.empty());
  EXPECT_TRUE(app.main->requests.empty());
}

TEST(ShowLocalUi, AnotherProgramOnThePortIsNamedAndTheWindowStays) {
  RecordingApp app;
  const auto shown = show_local_ui(app, held_by_node);
  ASSERT_FALSE(shown);
  // The probe's message is the whole error; no text is put around it.
  EXPECT_EQ(shown.error(), "Port 3000 is in use by node (pid 4242). Quit it and click Retry.");
  EXPECT_EQ(stack_open(app, held_by_node).error(), shown.error());
  EXPECT_TRUE(app.lookups.empty());
  EXPECT_TRUE(app.main->requests.empty());
}

TEST(ShowLocalUi, LocalUiUpMovesTheWindowToTheChatPage) {
  RecordingApp app;
  const auto shown = show_local_ui(app, up);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, "http://127.0.0.1:3000/chat");
  EXPECT_EQ(app.main->requests, kFullMove);

  // A fresh application, so that its log holds the requests of `stack_open` alone.
  RecordingApp again;
  const auto opened = stack_open(again, up);
  ASSERT_TRUE(opened) << opened.error();
  // `stack_open` returns a sentence for the user, where `show_local_ui` returns the bare address.
  EXPECT_EQ(*opened, "Opened Mac app UI at http://127.0.0.1:3000/chat");
  EXPECT_EQ(again.main->requests, kFullMove);
}

TEST(ShowLocalUi, MoveErrorsPassThroughUnchanged) {
  RecordingApp no_window;
  no_window.main.reset();
  EXPECT_EQ(show_local_ui(no_window, up).error(), "Main window not found");
  EXPECT_EQ(stack_open(no_window, up).error(), "Main window not found");

  RecordingApp refusing;
  // The probe says the UI is up, so this error can only come from the move itself.
  refusing.main->failing = {"navigate"};
  EXPECT_EQ(show_local_ui(refusing, up).error(), "navigate refused by the shell");
  EXPECT_EQ(stack_open(refusing, up).error(), "navigate refused by the shell");
}

}  // namespace
}  // namespace ruvo
