#include "shell/launcher_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <streambuf>
#include <string>
#include <vector>

#include "../core/runtime_test_support.hpp"
#include "core/capability.hpp"
#include "core/embedded_resources.hpp"
#include "core/schemes.hpp"
#include "core/window_navigation.hpp"
#include "fake_backend.hpp"
#include "shell/page_scripts.hpp"

// The launcher's composition root over the in-memory backend: the real command bridge, command
// table, deep-link routing and worker threads, with the window, its page and the main loop played
// by the test.
namespace ruvo {
namespace {

using runtime_testing::ScopedEnv;
using runtime_testing::TempDir;
using shell_testing::FakeBackend;
using shell_testing::FakeRequestOutcome;
using shell_testing::FakeWindow;
using Lines = std::vector<std::string>;

// A home and data folder of the test's own, so nothing the shell reads or writes is the user's,
// and a checkout whose control script the test writes when it needs one.
class IsolatedHome {
 public:
  IsolatedHome() {
    runtime_testing::write_executable(
        temp_.path() / "bin/xdg-open",
        "printf '%s\\n' \"$1\" >> '" + (temp_.path() / "opened.log").string() + "'");
  }

  void write_control_script(const std::string& body) {
    runtime_testing::write_file(temp_.path() / "repo/local/scripts/ruvo-local.sh", body);
  }

  // What the system opener was handed, one address a line.
  Lines opened() const {
    const auto log = temp_.path() / "opened.log";
    return std::filesystem::exists(log) ? runtime_testing::read_lines(log) : Lines{};
  }

 private:
  TempDir temp_;
  // The system opener is one of the test's own, which only records what it was handed.
  ScopedEnv path_{"PATH", (temp_.path() / "bin").string() + ":" + std::getenv("PATH")};
  ScopedEnv home_{"HOME", temp_.path().string()};
  ScopedEnv data_{"RUVO_LOCAL_DATA", (temp_.path() / "data").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (temp_.path() / "share").string()};
  ScopedEnv repo_{"RUVO_LOCAL_REPO", (temp_.path() / "repo").string()};
};

// The lines written to `std::cerr`, with markers the test adds in between: one record of the order
// in which the workers' lines and the test's own events came. Each line still goes on to standard
// error, and what is written to the descriptor itself (a sanitizer's report) is not touched. One
// for the process (`stderr_record`), since a worker a test leaves to end on its own may still be
// flushing through it.
class StderrRecord final : public std::streambuf {
 public:
  StderrRecord() : passed_on_(std::cerr.rdbuf(this)) {}
  ~StderrRecord() override { std::cerr.rdbuf(passed_on_); }
  StderrRecord(const StderrRecord&) = delete;
  StderrRecord& operator=(const StderrRecord&) = delete;

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    partial_.clear();
  }

  void mark(std::string event) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(event));
  }

  // The deep-link handling's lines and the markers, in the order they came.
  Lines deep_link_record() const {
    std::lock_guard lock(mutex_);
    Lines kept;
    for (const auto& entry : entries_) {
      if (entry.starts_with(kPrefix)) {
        kept.push_back(entry.substr(kPrefix.size()));
      } else if (entry.starts_with(kMarker)) {
        kept.push_back(entry);
      }
    }
    return kept;
  }

  // The lines that start with `prefix`, in the order they came.
  Lines lines_starting(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    Lines kept;
    for (const auto& entry : entries_) {
      if (entry.starts_with(prefix)) kept.push_back(entry);
    }
    return kept;
  }

  bool wait_for_line(const std::string& line,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::find(entries_.begin(), entries_.end(), std::string(kPrefix) + line) !=
             entries_.end();
    });
  }

  static constexpr std::string_view kMarker = "-- ";

 private:
  static constexpr std::string_view kPrefix = "[ruvo deep-link] ";

  // Threads write whole lines at once; the lock keeps them whole here too.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    passed_on_->sputn(text, count);
    partial_.append(text, static_cast<std::size_t>(count));
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      entries_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    changed_.notify_all();
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }
  int sync() override {
    std::lock_guard lock(mutex_);
    return passed_on_->pubsync();
  }

  std::streambuf* passed_on_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string partial_;
  Lines entries_;
};

StderrRecord& stderr_record() {
  static StderrRecord record;
  return record;
}

// Links the handling reads and sets aside at once (they are not sign-in callbacks), so their
// lines show that and in which order deliveries were handled without any wait for the stack.
Lines handled(const std::string& link) {
  return {"received: " + link, "ignored (not a local-callback): " + link};
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The detail of the launcher-page event a recorded script dispatches.
nlohmann::json event_detail(const std::string& script) {
  const std::string opening = "{ detail: ";
  const auto from = script.find(opening) + opening.size();
  const auto to = script.rfind(" })); })();");
  return nlohmann::json::parse(script.substr(from, to - from));
}

class LauncherShellTest : public ::testing::Test {
 protected:
  LauncherShellTest() {
    record_.clear();
    auto permissions = CommandPermissions::load(embedded::permission_config());
    EXPECT_TRUE(permissions) << permissions.error();
    shell_ = std::make_unique<LauncherShell>(backend_, std::move(permissions).value(), false);
  }

  // As the launcher ends. A job that has done its work may still be on its way out of its thread,
  // which `stop_worker` counts as running (the thread is then left to end on its own), so its
  // answer is not what these tests are about.
  ~LauncherShellTest() override {
    shell_->stop_worker();
    shell_.reset();
  }

  int run(Lines args, std::function<void()> session) {
    backend_.session = std::move(session);
    return shell_->run(std::move(args));
  }

  // A page of `window` calls a command, as the launcher page does.
  std::shared_ptr<const FakeRequestOutcome> call(const FakeWindow* window,
                                                 const std::string& command,
                                                 const std::string& body = "{}") {
    return backend_.request(std::string(kBridgeScheme), {.method = "POST",
                                                         .origin = std::string(kAssetOrigin),
                                                         .path = "/" + command,
                                                         .body = body,
                                                         .made_by = window});
  }

  // Same, waiting for the answer, which must be a success.
  void call_and_wait(const FakeWindow* window, const std::string& command,
                     const nlohmann::json& args) {
    auto answer = call(window, command, args.dump());
    ASSERT_TRUE(backend_.drain_until([&] { return !answer->responses.empty(); }));
    EXPECT_EQ(answer->responses[0].status, 200) << command << ": " << answer->responses[0].body;
  }

  // Runs the UI thread's tasks until the deep-link handling has written `line`: for lines that
  // come only once a task of the UI thread has run (a question answered there).
  bool drain_until_line(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      backend_.drain();
      if (record_.wait_for_line(line, std::chrono::milliseconds(50))) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
  }

  // Runs the UI thread until `window` shows a question, and returns the earliest one open.
  Question wait_for_question(const FakeWindow& window) {
    EXPECT_TRUE(backend_.drain_until([&] { return !window.open_questions().empty(); }))
        << "no question was asked";
    const auto open = window.open_questions();
    return open.empty() ? Question{} : open.front();
  }

  // Waits until the deep-link worker has handled `link`, and so every delivery before it.
  void wait_until_handled(const std::string& link) {
    ASSERT_TRUE(record_.wait_for_line("ignored (not a local-callback): " + link))
        << link << " was never handled";
  }

  IsolatedHome home_;
  StderrRecord& record_ = stderr_record();
  FakeBackend backend_;
  std::unique_ptr<LauncherShell> shell_;
};

TEST_F(LauncherShellTest, StartUpMakesTheWindowThenHandlesTheLaunchLinksOnce) {
  backend_.window_made = [&] { record_.mark("-- window made"); };
  const int status = run({"ruvo-launcher", "ruvo://open/launch"}, [&] {
    wait_until_handled("ruvo://open/launch");
    // A later delivery is handled behind the launch's, so once it has been, a second handling
    // of the launch links would show.
    backend_.launch_again({"ruvo://open/later"});
    wait_until_handled("ruvo://open/later");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      record_.deep_link_record(),
      concat({{"-- window made"}, handled("ruvo://open/launch"), handled("ruvo://open/later")}));

  ASSERT_EQ(backend_.windows().size(), 1u);
  FakeWindow* window = backend_.windows().front();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->options().title, "Ruvo for Mac");
  EXPECT_EQ(window->options().start_page, kStartPage);
  EXPECT_EQ(window->options().inner_width, 508);
  EXPECT_EQ(window->options().inner_height, 680);
  // Stored service workers go before any page of the local UI could load; a launch with links
  // leaves bringing the window forward to the navigation they lead to.
  EXPECT_EQ(window->calls(), (Lines{"clear_stored_answers 127.0.0.1", "present", "closed"}));
  EXPECT_FALSE(backend_.page_scripts().empty());
  // The engine's plain-HTTP and WebSocket connections go through the launcher's own relay.
  ASSERT_TRUE(backend_.route());
  EXPECT_EQ(backend_.route()->schemes, (Lines{"http", "ws"}));
  EXPECT_TRUE(
      std::regex_match(backend_.route()->address,
                       std::regex("socks5://[0-9a-f]{16}:[0-9a-f]{32}@127\\.0\\.0\\.1:[0-9]+")))
      << backend_.route()->address;
}

TEST_F(LauncherShellTest, DeliveriesAreHandledInOrderAndALaunchWithoutLinksComesForward) {
  std::shared_ptr<const FakeRequestOutcome> current;
  run({"ruvo-launcher"}, [&] {
    backend_.launch_again({"ruvo://open/a", "ruvo://open/b"});
    backend_.launch_again({"ruvo://open/c"});
    wait_until_handled("ruvo://open/c");
    current = call(backend_.window(), "deep-link:get-current");
    ASSERT_TRUE(backend_.drain_until([&] { return !current->responses.empty(); }));

    backend_.launch_again({});
    backend_.activate();
  });
  EXPECT_EQ(record_.deep_link_record(),
            concat({handled("ruvo://open/a"), handled("ruvo://open/b"), handled("ruvo://open/c")}));
  ASSERT_EQ(current->responses.size(), 1u);
  EXPECT_EQ(current->responses[0].status, 200);
  EXPECT_EQ(nlohmann::json::parse(current->responses[0].body), Lines{"ruvo://open/c"});

  ASSERT_EQ(backend_.windows().size(), 1u);
  EXPECT_EQ(backend_.windows().front()->calls(),
            (Lines{"clear_stored_answers 127.0.0.1", "present", "present", "present", "closed"}));
}

TEST_F(LauncherShellTest, ClosingTheWindowAnswersWaitingCallsAndMakesNoNewWindow) {
  std::shared_ptr<const FakeRequestOutcome> waiting;
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    waiting = call(window, "deep-link:get-current");
    // The worker has answered, but the answer has not reached the UI thread when the window goes.
    ASSERT_TRUE(backend_.wait_for_posted_task());
    window->close();
    ASSERT_EQ(waiting->responses.size(), 1u);
    backend_.drain();

    backend_.activate();
    backend_.launch_again({});
    backend_.launch_again({"ruvo://open/after-close"});
    wait_until_handled("ruvo://open/after-close");
  });
  ASSERT_EQ(waiting->responses.size(), 1u) << "a call is answered exactly once";
  EXPECT_EQ(waiting->responses[0].status, 503);
  EXPECT_EQ(nlohmann::json::parse(waiting->responses[0].body),
            "The launcher closed before the command answered");
  EXPECT_EQ(backend_.windows().size(), 1u) << "no window after the last one closed";
}

TEST_F(LauncherShellTest, SchemesServeTheStartPageAndTheBridgeOnlyToTheMainWindow) {
  run({"ruvo-launcher"}, [&] {
    auto page = backend_.request(
        std::string(kAssetScheme),
        {.method = "GET", .origin = {}, .path = "/index.html", .body = {}, .made_by = nullptr});
    ASSERT_EQ(page->responses.size(), 1u);
    EXPECT_EQ(page->responses[0].status, 200);
    EXPECT_TRUE(page->responses[0].content_type.starts_with("text/html"));
    EXPECT_NE(page->responses[0].body.find(R"(<code id="data-folder">~/data</code>)"),
              std::string::npos)
        << "the footnote names the data folder in use";
    EXPECT_TRUE(
        std::any_of(page->responses[0].headers.begin(), page->responses[0].headers.end(),
                    [](const auto& header) { return header.first == "Content-Security-Policy"; }));

    const FakeWindow other(backend_, WindowId{99}, {}, {});
    for (const FakeWindow* stranger : {&other, static_cast<const FakeWindow*>(nullptr)}) {
      auto refused = call(stranger, "deep-link:get-current");
      ASSERT_EQ(refused->responses.size(), 1u);
      EXPECT_EQ(refused->responses[0].status, 403);
      EXPECT_EQ(nlohmann::json::parse(refused->responses[0].body),
                "Commands are not available here");
      EXPECT_TRUE(refused->responses[0].headers.empty()) << "the page learns nothing";
    }

    auto granted = call(backend_.window(), "deep-link:get-current");
    ASSERT_TRUE(backend_.drain_until([&] { return !granted->responses.empty(); }));
    ASSERT_EQ(granted->responses.size(), 1u);
    EXPECT_EQ(granted->responses[0].status, 200);
    EXPECT_EQ(granted->responses[0].body, "null");
    EXPECT_EQ(granted->responses[0].headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Access-Control-Allow-Origin", std::string(kAssetOrigin)}}));
  });
}

// A command the page follows live: the control script's lines reach the launcher page in one batch,
// on the UI thread, once the backend's clock reaches the batch's time, and not before.
TEST_F(LauncherShellTest, ACommandsLiveLinesReachThePageWhenTheirBatchIsDue) {
  home_.write_control_script(R"(printf 'stopping\nstopped\n'; echo 'one warning' >&2)");
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    auto stopped = call(window, "stack_stop");
    ASSERT_TRUE(backend_.drain_until([&] { return !stopped->responses.empty(); }));
    EXPECT_EQ(stopped->responses[0].status, 200);
    EXPECT_EQ(nlohmann::json::parse(stopped->responses[0].body), "stopping\nstopped\n");
    const Lines before = window->calls();

    backend_.advance(std::chrono::milliseconds(99));
    EXPECT_EQ(window->calls(), before);
    backend_.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(window->calls().size(), before.size() + 1);
    const std::string batch = window->calls().back();
    ASSERT_TRUE(batch.starts_with("script : ")) << batch;
    ASSERT_NE(batch.find("\"ruvo-script-output\""), std::string::npos) << batch;
    // Each stream keeps its order; the two pipes are read side by side.
    std::map<std::string, Lines> by_stream;
    const auto event = event_detail(batch);
    for (const auto& line : event["lines"]) {
      EXPECT_EQ(line["command"], "stack_stop");
      by_stream[line["stream"]].push_back(line["text"]);
    }
    EXPECT_EQ(by_stream, (std::map<std::string, Lines>{{"out", {"stopping", "stopped"}},
                                                       {"err", {"one warning"}}}));
  });
}

// The lines of `calls` that start with `prefix`.
Lines calls_starting(const FakeWindow& window, std::string_view prefix) {
  Lines kept;
  for (const auto& call : window.calls()) {
    if (call.starts_with(prefix)) kept.push_back(call);
  }
  return kept;
}

// Without its web process the view shows a frozen picture: the launcher page is loaded again, at
// once the first time and later each time the process ends again soon after.
TEST_F(LauncherShellTest, AnEndedWebProcessReloadsTheLauncherPageLaterEachTime) {
  const std::string reload = "load " + std::string(kStartPage);
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    window->hooks().web_process_ended(WebProcessEnd::kCrashed);
    backend_.drain();
    EXPECT_EQ(calls_starting(*window, "load "), Lines{reload});

    window->hooks().web_process_ended(WebProcessEnd::kOutOfMemory);
    backend_.advance(std::chrono::milliseconds(999));
    EXPECT_EQ(calls_starting(*window, "load ").size(), 1u);
    backend_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(calls_starting(*window, "load "), (Lines{reload, reload}));

    // A reload still waiting when the window closes is dropped.
    window->hooks().web_process_ended(WebProcessEnd::kCrashed);
    window->close();
    backend_.advance(std::chrono::seconds(3));
    EXPECT_EQ(calls_starting(*window, "load ").size(), 2u);
  });
  EXPECT_EQ(record_.lines_starting("[ruvo window] the page's web process"),
            (Lines{"[ruvo window] the page's web process crashed; reloading the launcher page",
                   "[ruvo window] the page's web process ran out of memory; reloading the "
                   "launcher page in 1000 ms",
                   "[ruvo window] the page's web process crashed; reloading the launcher page in "
                   "2000 ms"}));
}

// A download as the engine runs it.
class EngineDownload final : public BackendDownload {
 public:
  void cancel() override { cancelled = true; }
  void save_to(const std::filesystem::path& file) override { destination = file; }
  bool cancelled = false;
  std::optional<std::filesystem::path> destination;
};

// The window's own sight of the user's requests vouches for a download: a click the local UI's
// page reports, or a context-menu entry left standing; a frame's script vouches for nothing. The
// user reads where it went for a few seconds.
TEST_F(LauncherShellTest, DownloadsTheWindowSawAskedForAreSavedAndTold) {
  const std::string page = std::string(kLocalUiBase) + "/files";
  const std::string report = page + "/report.csv";
  run({"ruvo-launcher"}, [&] {
    ASSERT_EQ(backend_.messaging_scripts().size(), 1u);
    EXPECT_EQ(backend_.messaging_scripts()[0].handler, kPageClickHandler);
    FakeWindow* window = backend_.window();
    const WindowHooks& hooks = window->hooks();
    hooks.main_frame_shown(page);

    EngineDownload scripted;
    hooks.download_started(report, true).destination_wanted(scripted, "report.csv", report);
    EXPECT_TRUE(scripted.cancelled);

    hooks.page_message(std::string(kPageClickHandler), report);
    DownloadEvents clicked = hooks.download_started(report, true);
    EngineDownload download;
    clicked.destination_wanted(download, "report.csv", report);
    ASSERT_TRUE(download.destination);
    runtime_testing::write_file(*download.destination, "a,b\n");
    clicked.finished();
    EXPECT_EQ(calls_starting(*window, "notice"),
              Lines{"notice Saved \u201creport.csv\u201d in Downloads"});

    // The menu keeps the entries that lead somewhere allowed, and choosing one vouches for it.
    const std::vector<bool> kept = hooks.context_menu(
        {MenuEntry::kOpenLinkInNewWindow, MenuEntry::kDownloadLink}, {report, "", ""});
    EXPECT_EQ(kept, (std::vector<bool>{false, true}));
    DownloadEvents chosen = hooks.download_started(report, true);
    EngineDownload second;
    chosen.destination_wanted(second, "report.csv", report);
    runtime_testing::write_file(second.destination.value(), "a,b\n");
    backend_.advance(std::chrono::seconds(5));
    chosen.finished();
    backend_.advance(std::chrono::seconds(5));
    EXPECT_EQ(calls_starting(*window, "notice").back(),
              "notice Saved \u201creport (1).csv\u201d in Downloads")
        << "the first notice's time does not cut the second one short";
    backend_.advance(std::chrono::seconds(3));
    EXPECT_EQ(calls_starting(*window, "notice").back(), "notice hidden");
  });
}

TEST_F(LauncherShellTest, FocusLeavingThePageGoesRoundToItsOtherEnd) {
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    window->hooks().focus_left_page(true);
    window->hooks().focus_left_page(false);
    const Lines scripts = calls_starting(*window, "script ");
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(scripts[0].starts_with("script ruvo-focus-wrap: ")) << scripts[0];
    EXPECT_NE(scripts[0], scripts[1]) << "each direction has its own end";
  });
}

// Sign-in links. The stack never vouches for anything here, so a link that is used goes on to wait
// for it; a link delivered after it is then taken in meanwhile, which shows that nothing else held
// the worker up.
const std::string kPushedLink = "ruvo://local-callback?exchange_token=pushed";

// A sign-in link the window did not send the user for is asked about, in the window's own words,
// before anything else: Ignore drops it with its line, Sign in lets it go on.
TEST_F(LauncherShellTest, ASignInLinkNotStartedHereIsAskedAboutFirst) {
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    backend_.launch_again({kPushedLink});
    const Question asked = wait_for_question(*window);
    EXPECT_EQ(asked.title, "Use this sign-in link?");
    EXPECT_EQ(asked.body,
              "A sign-in link arrived that wasn\u2019t started from this window. Use it only if "
              "you just signed in to Ruvo in your browser.");
    EXPECT_EQ(asked.accept, "_Sign in");
    EXPECT_EQ(asked.decline, "_Ignore");
    window->answer(false);
    ASSERT_TRUE(record_.wait_for_line("ignored (not started here): ruvo://local-callback"));

    backend_.launch_again({kPushedLink});
    wait_for_question(*window);
    window->answer(true);
    backend_.launch_again({"ruvo://open/after"});
    wait_until_handled("ruvo://open/after");
    EXPECT_EQ(record_.deep_link_record(),
              concat({{"received: ruvo://local-callback",
                       "ignored (not started here): ruvo://local-callback",
                       "received: ruvo://local-callback"},
                      handled("ruvo://open/after")}));
    EXPECT_EQ(calls_starting(*window, "ask "),
              (Lines{"ask Use this sign-in link?", "ask Use this sign-in link?"}));
  });
}

// How the window sends the user to sign in, and whether the sign-in link that follows is used at
// once: only a page of a listed service, whichever way it went to the system browser, vouches.
enum class HandOff { kOpenUrl, kShellOpen, kNavigation, kUnlistedPage };

class SignInHandOffTest : public LauncherShellTest,
                          public ::testing::WithParamInterface<HandOff> {};

TEST_P(SignInHandOffTest, OnlyASignInPageHandedToTheBrowserLetsTheNextLinkGoAtOnce) {
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    switch (GetParam()) {
      case HandOff::kOpenUrl:
        call_and_wait(window, "open_url", {{"url", "https://ruvo.app/sign-in"}});
        EXPECT_EQ(home_.opened(), Lines{"https://ruvo.app/sign-in"});
        break;
      case HandOff::kShellOpen:
        call_and_wait(window, "shell:open", {{"path", "https://accounts.google.com/signin"}});
        EXPECT_EQ(home_.opened(), Lines{"https://accounts.google.com/signin"});
        break;
      case HandOff::kNavigation:
        window->hooks().decide_navigation("https://github.com/login", [](bool) {});
        EXPECT_EQ(backend_.opened(), Lines{"https://github.com/login"});
        break;
      case HandOff::kUnlistedPage:
        call_and_wait(window, "open_url", {{"url", "https://example.com/sign-in"}});
        EXPECT_EQ(home_.opened(), Lines{"https://example.com/sign-in"});
        break;
    }
    backend_.launch_again({kPushedLink, "ruvo://open/after"});
    if (GetParam() == HandOff::kUnlistedPage) {
      wait_for_question(*window);
      window->answer(false);
    }
    wait_until_handled("ruvo://open/after");
    EXPECT_EQ(calls_starting(*window, "ask ").size(),
              GetParam() == HandOff::kUnlistedPage ? 1u : 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(HandOffs, SignInHandOffTest,
                         ::testing::Values(HandOff::kOpenUrl, HandOff::kShellOpen,
                                           HandOff::kNavigation, HandOff::kUnlistedPage));

// A newer sign-in link while one waits for the stack is asked about, though the window sent the
// user to sign in: Ignore keeps the waiting one, Sign in the newer.
TEST_F(LauncherShellTest, ANewerSignInLinkWhileOneWaitsIsAskedAbout) {
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    call_and_wait(window, "open_url", {{"url", "https://ruvo.app/sign-in"}});
    backend_.launch_again({"ruvo://local-callback?connector_exchange=first"});
    backend_.launch_again({"ruvo://local-callback?exchange_token=second"});
    EXPECT_EQ(wait_for_question(*window).title, "Use the newer sign-in link?");
    EXPECT_EQ(window->open_questions().front().body,
              "Another sign-in link arrived while one is still waiting for Ruvo to start. Ignore "
              "keeps the one that is waiting.");
    window->answer(false);
    ASSERT_TRUE(record_.wait_for_line("kept the waiting link; ignored: ruvo://local-callback"));

    backend_.launch_again({"ruvo://local-callback?exchange_token=third"});
    wait_for_question(*window);
    window->answer(true);
    ASSERT_TRUE(record_.wait_for_line(
        "kept the newer link; dropped: http://127.0.0.1:3000/auth/local-connector-callback"));
    EXPECT_EQ(record_.deep_link_record(),
              (Lines{"received: ruvo://local-callback", "received: ruvo://local-callback",
                     "kept the waiting link; ignored: ruvo://local-callback",
                     "received: ruvo://local-callback",
                     "kept the newer link; dropped: "
                     "http://127.0.0.1:3000/auth/local-connector-callback"}));
  });
}

// The window closing while it asks is an Ignore, and the handling goes on to the next link.
TEST_F(LauncherShellTest, ClosingTheWindowWhileItAsksIgnoresTheLink) {
  run({"ruvo-launcher"}, [&] {
    FakeWindow* window = backend_.window();
    backend_.launch_again({kPushedLink});
    wait_for_question(*window);
    window->close();
    ASSERT_TRUE(record_.wait_for_line("ignored (not started here): ruvo://local-callback"));
    backend_.launch_again({kPushedLink, "ruvo://open/after-close"});
    ASSERT_TRUE(drain_until_line("ignored (not a local-callback): ruvo://open/after-close"));
    EXPECT_EQ(record_.deep_link_record(),
              concat({{"received: ruvo://local-callback",
                       "ignored (not started here): ruvo://local-callback",
                       "received: ruvo://local-callback",
                       "ignored (not started here): ruvo://local-callback"},
                      handled("ruvo://open/after-close")}));
    EXPECT_EQ(calls_starting(*window, "ask ").size(), 1u) << "a closed window is asked nothing";
  });
}

}  // namespace
}  // namespace ruvo
