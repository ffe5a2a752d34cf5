#include "core/deep_links.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/window_navigation.hpp"
#include "window_fakes.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Lines = std::vector<std::string>;

std::vector<Url> parse_all(const std::vector<std::string>& addresses) {
  auto links = parse_deep_link_delivery(addresses);
  EXPECT_TRUE(links.has_value());
  return links.value_or(std::vector<Url>{});
}

TEST(DeepLinks, RecognisesLocalCallbackLinks) {
  const struct {
    const char* address;
    bool local_callback;
  } cases[] = {
      {"ruvo://local-callback?exchange_token=t", true},
      {"RUVO://local-callback", true},
      {"ruvo://token@local-callback", true},
      {"ruvo://other/local-callback", true},
      {"ruvo://other/local-callback/", true},
      {"ruvo://other/auth/local-callback//", true},
      {"ruvo://other/notlocal-callback", true},
      {"ruvo:local-callback", true},
      {"ruvo:///local-callback", true},
      {"ruvo://other/local-callbackx", false},
      {"ruvo://other/local-callback/x", false},
      {"ruvo://other/", false},
      {"ruvo://local-callback.example/", false},
      {"ruvox://local-callback", false},
      {"https://local-callback/", false},
      {"http://127.0.0.1:3000/auth/local-callback", false},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(is_local_callback_link(*url), c.local_callback) << c.address;
  }
}

TEST(DeepLinks, MapsTheExchangeParameterToItsCallback) {
  const struct {
    const char* query;
    std::optional<std::string> callback;
  } cases[] = {
      {"exchange_token=abc", "http://127.0.0.1:3000/auth/local-callback?exchange_token=abc"},
      {"connector_exchange=c1&exchange_token=t1",
       "http://127.0.0.1:3000/auth/local-connector-callback?connector_exchange=c1"},
      {"exchange_token=t1&connector_exchange=c1",
       "http://127.0.0.1:3000/auth/local-connector-callback?connector_exchange=c1"},
      {"connector_exchange=&exchange_token=t1",
       "http://127.0.0.1:3000/auth/local-callback?exchange_token=t1"},
      {"exchange_token=&exchange_token=second",
       "http://127.0.0.1:3000/auth/local-callback?exchange_token=second"},
      {"state=s&exchange_token=t&next=%2Fadmin",
       "http://127.0.0.1:3000/auth/local-callback?exchange_token=t"},
      // Decoded on the way in, form-encoded on the way out.
      {"exchange_token=a+b%2Bc%2Fd%20e",
       "http://127.0.0.1:3000/auth/local-callback?exchange_token=a+b%2Bc%2Fd+e"},
      {"exchange_token=%C3%A9&x=1",
       "http://127.0.0.1:3000/auth/local-callback?exchange_token=%C3%A9"},
      {"exchange_token=a%26injected%3D1",
       "http://127.0.0.1:3000/auth/local-callback?exchange_token=a%26injected%3D1"},
      {"", std::nullopt},
      {"state=s&next=x", std::nullopt},
      {"exchange_token=&connector_exchange=", std::nullopt},
      {"Exchange_Token=upper", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(std::string("ruvo://local-callback?") + c.query + "#frag");
    ASSERT_TRUE(url) << c.query;
    EXPECT_EQ(auth_callback_url_from_deep_link(*url), c.callback) << c.query;
  }
  auto without_query = Url::parse("ruvo://local-callback");
  ASSERT_TRUE(without_query);
  EXPECT_EQ(auth_callback_url_from_deep_link(*without_query), std::nullopt);
}

TEST(DeepLinks, LoggableFormDropsUserInfoQueryAndFragment) {
  const struct {
    const char* address;
    const char* logged;
  } cases[] = {
      {"ruvo://local-callback?exchange_token=secret#frag", "ruvo://local-callback"},
      {"ruvo://token:pw@local-callback/?exchange_token=secret", "ruvo://local-callback/"},
      {"ruvo:local-callback?exchange_token=secret#f", "ruvo:local-callback"},
      {"http://user:pw@127.0.0.1:3000/auth/local-callback?exchange_token=s#f",
       "http://127.0.0.1:3000/auth/local-callback"},
      {"web+demo:/.//not-a-host/?q#f", "web+demo:/.//not-a-host/"},
      {"ruvo://other:8080/a%20b/local-callback", "ruvo://other:8080/a%20b/local-callback"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(loggable_url(*url), c.logged) << c.address;
    EXPECT_EQ(loggable_url(std::string_view(c.address)), c.logged) << c.address;
  }
}

TEST(DeepLinks, DeliveryIsDroppedWholeWhenOneAddressDoesNotParse) {
  auto both = parse_deep_link_delivery({"ruvo://local-callback?exchange_token=a", "ruvo://b"});
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].href(), "ruvo://local-callback?exchange_token=a");
  EXPECT_EQ((*both)[1].href(), "ruvo://b");

  EXPECT_FALSE(parse_deep_link_delivery({"ruvo://local-callback?exchange_token=a", "not a url"}));
  EXPECT_FALSE(parse_deep_link_delivery({"http://[::1", "ruvo://b"}));
  ASSERT_TRUE(parse_deep_link_delivery({}).has_value());
  EXPECT_TRUE(parse_deep_link_delivery({})->empty());

  auto payload =
      parse_deep_link_payload(R"(["ruvo://local-callback?exchange_token=a","ruvo://b"])");
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->size(), 2u);
  for (const char* bad : {R"(["ruvo://a", "no scheme"])", R"(["ruvo://a", 1])",
                          R"({"url":"ruvo://a"})", R"("ruvo://a")", "not json", ""}) {
    EXPECT_FALSE(parse_deep_link_payload(bad)) << bad;
  }
}

// A scripted world: a clock that only moves when the handling probes or sleeps, a local UI that
// comes up after a set number of probes, and a record of every line and navigation.
struct FakeWorld {
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  int probes_until_up = 0;  // < 0: never up
  int probes = 0;
  // Until the local UI is up, another program answers on its port instead of nothing.
  bool other_program = false;
  std::vector<std::chrono::milliseconds> sleeps;
  struct Line {
    std::string text;
    Clock::time_point at;
  };
  std::vector<Line> lines;
  std::vector<std::string> navigations;
  Status navigate_result;
  // When set, navigation fails with a text that repeats the address, as a shell error might.
  bool navigation_echoes_failure = false;
  // Whether the window sent the user to sign in lately.
  bool sign_in_started = true;
  // The user's answers, in order (a question beyond them is declined), and the questions asked.
  std::deque<bool> answers;
  std::vector<SignInQuestion> asked;
  // Links delivered later, each once this many probes have been made.
  std::deque<std::pair<int, std::string>> later;
  // The application ends once this many probes have been made (< 0: never).
  int probes_until_ending = -1;

  DeepLinkEnvironment environment() {
    return DeepLinkEnvironment{
        .local_ui_state =
            [this] {
              ++probes;
              if (probes_until_up >= 0 && probes > probes_until_up) {
                return LocalUiState{LocalUiAnswer::kStack, {}};
              }
              if (other_program) {
                return LocalUiState{
                    LocalUiAnswer::kOther,
                    "Port 3000 is in use by node (pid 7). Quit it and click Retry."};
              }
              now += 400ms;  // a probe that fails by time-out takes its whole time-out
              return LocalUiState{};
            },
        .now = [this] { return now; },
        .sleep =
            [this](std::chrono::milliseconds pause) {
              sleeps.push_back(pause);
              now += pause;
            },
        .write_line =
            [this](const std::string& text) {
              lines.push_back({text, now});
            },
        .navigate =
            [this](AppHandle&, std::string_view url) {
              navigations.emplace_back(url);
              if (navigation_echoes_failure) {
                const std::string address(url);
                return Status(fail("could not load " + address + "\nretry " + address));
              }
              return navigate_result;
            },
        .sign_in_started = [this] { return sign_in_started; },
        .ask =
            [this](SignInQuestion question) {
              asked.push_back(question);
              lines.push_back({"(asked)", now});
              if (answers.empty()) return false;
              const bool answer = answers.front();
              answers.pop_front();
              return answer;
            },
        .next_link = [this]() -> std::optional<Url> {
          if (later.empty() || probes < later.front().first) return std::nullopt;
          auto link = Url::parse(later.front().second);
          later.pop_front();
          EXPECT_TRUE(link);
          return link ? std::optional<Url>(std::move(link).value()) : std::nullopt;
        },
        .ending = [this] { return probes_until_ending >= 0 && probes >= probes_until_ending; },
    };
  }

  Lines texts() const {
    Lines out;
    for (const auto& line : lines) out.push_back(line.text);
    return out;
  }
};

TEST(HandleAuthDeepLinks, LocalUiAlreadyUpNavigatesAfterTheFirstProbe) {
  window_testing::RecordingApp app;
  FakeWorld world;
  handle_auth_deep_links(app, parse_all({"ruvo://local-callback?exchange_token=abc#x"}),
                         world.environment());
  EXPECT_EQ(world.texts(),
            (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                   "[ruvo deep-link] navigated to http://127.0.0.1:3000/auth/local-callback"}));
  EXPECT_EQ(world.navigations,
            Lines{"http://127.0.0.1:3000/auth/local-callback?exchange_token=abc"});
  EXPECT_EQ(world.probes, 1);
  EXPECT_TRUE(world.sleeps.empty());
}

TEST(HandleAuthDeepLinks, WaitsInHalfSecondPausesUntilTheLocalUiComesUp) {
  window_testing::RecordingApp app;
  FakeWorld world;
  world.probes_until_up = 3;
  handle_auth_deep_links(app, parse_all({"ruvo://x/local-callback/?connector_exchange=c"}),
                         world.environment());
  EXPECT_EQ(world.texts(), (Lines{"[ruvo deep-link] received: ruvo://x/local-callback/",
                                  "[ruvo deep-link] navigated to "
                                  "http://127.0.0.1:3000/auth/local-connector-callback"}));
  EXPECT_EQ(world.probes, 4);
  EXPECT_EQ(world.sleeps, std::vector<std::chrono::milliseconds>(3, 500ms));
}

// A callback carries a sign-in token: when the stack never vouches for the port's listener, the
// link is dropped rather than sent to whatever answers there later.
TEST(HandleAuthDeepLinks, LocalUiDownThroughoutDropsTheLinkAfterNinetySeconds) {
  window_testing::RecordingApp app;
  FakeWorld world;
  world.probes_until_up = -1;
  handle_auth_deep_links(app, parse_all({"ruvo://local-callback?exchange_token=abc"}),
                         world.environment());
  ASSERT_EQ(world.texts(), (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                                  "[ruvo deep-link] Local UI not up after wait; dropped: "
                                  "http://127.0.0.1:3000/auth/local-callback"}));
  const auto waited = world.lines[1].at - world.lines[0].at;
  EXPECT_GT(waited, 90s);
  EXPECT_LE(waited, 90s + 400ms + 500ms + 400ms);
  EXPECT_TRUE(world.navigations.empty());
  for (const auto pause : world.sleeps) EXPECT_EQ(pause, 500ms);
}

// A link the window did not send the user for may come from any page of the browser: the user is
// asked before anything else happens, and only "Sign in" lets it go on to the wait.
TEST(HandleAuthDeepLinks, ALinkNotStartedHereIsAskedAboutBeforeTheWait) {
  const struct {
    bool accepted;
    Lines lines;
  } cases[] = {
      {false,
       {"[ruvo deep-link] received: ruvo://local-callback", "(asked)",
        "[ruvo deep-link] ignored (not started here): ruvo://local-callback"}},
      {true,
       {"[ruvo deep-link] received: ruvo://local-callback", "(asked)",
        "[ruvo deep-link] navigated to http://127.0.0.1:3000/auth/local-callback"}},
  };
  for (const auto& c : cases) {
    window_testing::RecordingApp app;
    FakeWorld world;
    world.sign_in_started = false;
    world.answers = {c.accepted};
    handle_auth_deep_links(app, parse_all({"ruvo://local-callback?exchange_token=pushed"}),
                           world.environment());
    EXPECT_EQ(world.texts(), c.lines) << c.accepted;
    EXPECT_EQ(world.asked, std::vector<SignInQuestion>{SignInQuestion::kNotStartedHere});
    EXPECT_EQ(world.probes, c.accepted ? 1 : 0) << "asked before the first look at the port";
    EXPECT_EQ(world.navigations.size(), c.accepted ? 1u : 0u);
  }
}

// One callback waits at a time. A newer one arriving meanwhile is asked about, started here or
// not, and the answer keeps one of the two: the other never reaches the window.
TEST(HandleAuthDeepLinks, ANewerLinkWhileOneWaitsIsAskedAboutAndOneIsKept) {
  const struct {
    bool accepted;
    std::string kept_line;
    std::string navigation;
  } cases[] = {
      {true,
       "[ruvo deep-link] kept the newer link; dropped: "
       "http://127.0.0.1:3000/auth/local-connector-callback",
       "http://127.0.0.1:3000/auth/local-callback?exchange_token=newer"},
      {false, "[ruvo deep-link] kept the waiting link; ignored: ruvo://local-callback",
       "http://127.0.0.1:3000/auth/local-connector-callback?connector_exchange=older"},
  };
  for (const auto& c : cases) {
    window_testing::RecordingApp app;
    FakeWorld world;
    world.probes_until_up = 5;
    world.later = {{2, "ruvo://local-callback?exchange_token=newer"}};
    world.answers = {c.accepted};
    handle_auth_deep_links(app, parse_all({"ruvo://local-callback?connector_exchange=older"}),
                           world.environment());
    EXPECT_EQ(world.texts(),
              (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                     "[ruvo deep-link] received: ruvo://local-callback", "(asked)", c.kept_line,
                     "[ruvo deep-link] navigated to " + loggable_url(c.navigation)}))
        << c.accepted;
    EXPECT_EQ(world.asked, std::vector<SignInQuestion>{SignInQuestion::kNewerWhileWaiting});
    EXPECT_EQ(world.navigations, Lines{c.navigation});
  }
}

// As the application ends, the link waiting for the stack gives up at its next look.
TEST(HandleAuthDeepLinks, TheWaitingLinkGivesUpAsTheApplicationEnds) {
  window_testing::RecordingApp app;
  FakeWorld world;
  world.probes_until_up = -1;
  world.probes_until_ending = 3;
  handle_auth_deep_links(app, parse_all({"ruvo://local-callback?exchange_token=t"}),
                         world.environment());
  EXPECT_EQ(world.texts(), (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                                  "[ruvo deep-link] launcher ending; dropped: "
                                  "http://127.0.0.1:3000/auth/local-callback"}));
  EXPECT_EQ(world.probes, 3);
  EXPECT_TRUE(world.navigations.empty());
}

// A sign-in callback carries its token; a program other than the stack on the port never gets it.
TEST(HandleAuthDeepLinks, AnotherProgramOnThePortIsWaitedOutNeverNavigatedTo) {
  const std::string held = "Port 3000 is in use by node (pid 7). Quit it and click Retry.";
  {
    window_testing::RecordingApp app;
    FakeWorld world;
    world.probes_until_up = -1;
    world.other_program = true;
    handle_auth_deep_links(app, parse_all({"ruvo://local-callback?exchange_token=abc"}),
                           world.environment());
    ASSERT_EQ(world.texts(),
              (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                     "[ruvo deep-link] port held by another program; waiting: " + held,
                     "[ruvo deep-link] Local UI not up after wait; dropped: "
                     "http://127.0.0.1:3000/auth/local-callback"}));
    EXPECT_GT(world.lines[2].at - world.lines[0].at, 90s);
    EXPECT_TRUE(world.navigations.empty());
  }
  {
    // The program quits and the stack comes up within the wait: the callback goes to the stack.
    window_testing::RecordingApp app;
    FakeWorld world;
    world.probes_until_up = 3;
    world.other_program = true;
    handle_auth_deep_links(app, parse_all({"ruvo://local-callback?exchange_token=abc"}),
                           world.environment());
    EXPECT_EQ(world.texts(),
              (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                     "[ruvo deep-link] port held by another program; waiting: " + held,
                     "[ruvo deep-link] navigated to http://127.0.0.1:3000/auth/local-callback"}));
    EXPECT_EQ(world.navigations,
              Lines{"http://127.0.0.1:3000/auth/local-callback?exchange_token=abc"});
  }
}

TEST(HandleAuthDeepLinks, IgnoredLinksAreNeitherWaitedForNorNavigated) {
  window_testing::RecordingApp app;
  FakeWorld world;
  handle_auth_deep_links(app,
                         parse_all({"https://example.com/local-callback?exchange_token=t",
                                    "ruvo://other/path?exchange_token=t", "ruvo://local-callback",
                                    "ruvo://local-callback?state=s#f"}),
                         world.environment());
  EXPECT_EQ(
      world.texts(),
      (Lines{"[ruvo deep-link] received: https://example.com/local-callback",
             "[ruvo deep-link] ignored (not a local-callback): https://example.com/local-callback",
             "[ruvo deep-link] received: ruvo://other/path",
             "[ruvo deep-link] ignored (not a local-callback): ruvo://other/path",
             "[ruvo deep-link] received: ruvo://local-callback",
             "[ruvo deep-link] ignored (not a local-callback): ruvo://local-callback",
             "[ruvo deep-link] received: ruvo://local-callback",
             "[ruvo deep-link] ignored (not a local-callback): ruvo://local-callback"}));
  EXPECT_EQ(world.probes, 0);
  EXPECT_TRUE(world.navigations.empty());
  EXPECT_TRUE(app.lookups.empty());
}

// Links of one delivery are taken in order. With the stack up the first goes at once and the
// second is handled as a link of its own; while the first still waits, the second is a newer one.
TEST(HandleAuthDeepLinks, TwoLinksOfADeliveryAreTakenInOrder) {
  const Lines links = {"ruvo://local-callback?exchange_token=first",
                       "ruvo://local-callback?connector_exchange=second"};
  {
    window_testing::RecordingApp app;
    FakeWorld world;
    handle_auth_deep_links(app, parse_all(links), world.environment());
    EXPECT_EQ(
        world.navigations,
        (Lines{"http://127.0.0.1:3000/auth/local-callback?exchange_token=first",
               "http://127.0.0.1:3000/auth/local-connector-callback?connector_exchange=second"}));
    EXPECT_TRUE(world.asked.empty());
  }
  {
    window_testing::RecordingApp app;
    FakeWorld world;
    world.probes_until_up = -1;
    handle_auth_deep_links(app, parse_all(links), world.environment());
    ASSERT_EQ(world.texts(), (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                                    "[ruvo deep-link] received: ruvo://local-callback", "(asked)",
                                    "[ruvo deep-link] kept the waiting link; ignored: "
                                    "ruvo://local-callback",
                                    "[ruvo deep-link] Local UI not up after wait; dropped: "
                                    "http://127.0.0.1:3000/auth/local-callback"}));
    EXPECT_GT(world.lines[4].at - world.lines[0].at, 90s);
    EXPECT_TRUE(world.navigations.empty());
  }
}

TEST(HandleAuthDeepLinks, FailedNavigationIsLoggedAndTheNextLinkStillRuns) {
  window_testing::RecordingApp app;
  app.main.reset();
  FakeWorld world;
  // The real window move, against an application whose main window is gone.
  auto environment = world.environment();
  environment.navigate = [](AppHandle& target, std::string_view url) {
    return navigate_main_to(target, url);
  };
  handle_auth_deep_links(app,
                         parse_all({"ruvo://local-callback?exchange_token=a",
                                    "ruvo://local-callback?exchange_token=b"}),
                         environment);
  EXPECT_EQ(world.texts(), (Lines{"[ruvo deep-link] received: ruvo://local-callback",
                                  "[ruvo deep-link] navigate failed: Main window not found",
                                  "[ruvo deep-link] received: ruvo://local-callback",
                                  "[ruvo deep-link] navigate failed: Main window not found"}));
  EXPECT_EQ(app.lookups, (Lines{"main", "main"}));
}

TEST(HandleAuthDeepLinks, NoLineEverCarriesAQueryFragmentOrCredential) {
  const std::vector<std::string> links = {
      "ruvo://token:hunter2@local-callback?exchange_token=SECRET1#FRAGSECRET",
      "ruvo://local-callback/?connector_exchange=SECRET2&exchange_token=SECRET3",
      "ruvo:local-callback?exchange_token=SECRET4%0Anext#FRAGSECRET",
      "ruvo://other/local-callback?state=SECRET5",
      "ruvo://hunter2@other/elsewhere?exchange_token=SECRET6#FRAGSECRET",
      "https://user:hunter2@example.com/?q=SECRET7#FRAGSECRET",
  };
  // One world where everything goes well, one where the shell's error repeats the address it was
  // given, and one where the local UI never comes up.
  // A fourth where no link was started here and the user ignores each, and a fifth where the
  // user keeps each newer one while the one before it waits.
  enum class World { kFine, kEchoingFailure, kNeverUp, kIgnoredHere, kNewerKept };
  for (const World kind : {World::kFine, World::kEchoingFailure, World::kNeverUp,
                           World::kIgnoredHere, World::kNewerKept}) {
    const bool failing = kind == World::kEchoingFailure;
    window_testing::RecordingApp app;
    FakeWorld world;
    world.probes_until_up = kind == World::kNeverUp || kind == World::kNewerKept ? -1 : 0;
    world.navigation_echoes_failure = failing;
    world.sign_in_started = kind != World::kIgnoredHere;
    if (kind == World::kNewerKept) world.answers = {true, true};
    handle_auth_deep_links(app, parse_all(links), world.environment());
    ASSERT_FALSE(world.lines.empty());
    for (const auto& line : world.texts()) {
      if (line == "(asked)") continue;
      EXPECT_EQ(line.find('?'), std::string::npos) << line;
      EXPECT_EQ(line.find('#'), std::string::npos) << line;
      EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
      EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_TRUE(line.starts_with("[ruvo deep-link] ")) << line;
    }
    if (failing) {
      EXPECT_EQ(world.texts()[1],
                "[ruvo deep-link] navigate failed: could not load "
                "http://127.0.0.1:3000/auth/local-callback retry "
                "http://127.0.0.1:3000/auth/local-callback");
    }
  }
}

}  // namespace
}  // namespace ruvo
