/*
 * Plays the engine's part against WindowDownloads to pin which downloads get saved, what the user
 * is told and what stays on disk. A download passes through a fixed sequence: the page is shown,
 * an address is vouched for, the download starts, its destination is asked for, and it ends as
 * finished, failed or simply dropped. FakeDownload records whether the shell cancelled it or gave
 * it a file, and the fixture collects the messages. Files land under a temporary HOME, so the
 * tests can compare the whole download folder.
 */
#include "shell/window_downloads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../core/runtime_test_support.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

constexpr const char* kShownPage = "http://127.0.0.1:3000/files";
constexpr const char* kReport = "http://127.0.0.1:3000/files/report.csv";

// A download as the engine runs it: it records the shell's answer, and the test writes what the
// engine would have written.
class FakeDownload final : public BackendDownload {
 public:
  void cancel() override { cancelled = true; }
  void save_to(const fs::path& file) override { destination = file; }

  bool cancelled = false;
  // Stays empty unless the shell accepts the download, which is how the tests tell "not saved"
  // from "saved somewhere".
  std::optional<fs::path> destination;
};

class WindowDownloadsTest : public ::testing::Test {
 protected:
  fs::path download_folder() const { return temp_.path() / "home/Downloads"; }
  // What is in the download folder, staging folders included.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    // The folder may not have been created yet, and directory_iterator would throw on a missing
    // path. A refused download therefore reads as an empty folder.
    if (!fs::exists(download_folder())) return names;
    for (const auto& entry : fs::directory_iterator(download_folder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // A download of the report that the window vouched for as `asker`, saved as far as `content`.
  DownloadEvents vouched_download(DownloadAsker asker, FakeDownload& download,
                                  std::string_view content) {
    downloads_.shown(kShownPage);
    downloads_.vouch(kReport, asker);
    DownloadEvents events = downloads_.started(kReport, true);
    events.destination_wanted(download, "report.csv", kReport);
    // The file is written only if a destination was given. A refusal here writes nothing, so
    // callers that need the file check for it themselves.
    if (download.destination) write_file(*download.destination, content);
    return events;
  }

  // The test plays the UI thread the window's downloads live on.
  ScopedThreadRole ui_role_{ThreadRole::kUi};
  // The order of these members matters: home_ takes its path from temp_, and the callback of
  // downloads_ writes to told_. Members are destroyed in reverse, so downloads_ goes first, while
  // the folder, the environment and the message list still exist.
  TempDir temp_;
  ScopedEnv home_{"HOME", (temp_.path() / "home").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  std::vector<std::string> told_;
  WindowDownloads downloads_{[this](const std::string& text) { told_.push_back(text); }};
};

TEST_F(WindowDownloadsTest, AClickedLinkOfTheLocalUiIsSavedUnderItsName) {
  FakeDownload download;
  DownloadEvents events = vouched_download(DownloadAsker::kMainFrameClick, download, "a,b\n");
  ASSERT_TRUE(download.destination);
  EXPECT_FALSE(download.cancelled);
  EXPECT_NE(download.destination->parent_path(), download_folder()) << "written aside first";
  events.finished();

  EXPECT_EQ(read_file(download_folder() / "report.csv"), "a,b\n");
  // An exact match, so the staging folder has to be gone as well once the file has its final name.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"report.csv"});
  EXPECT_EQ(told_, std::vector<std::string>{"Saved \u201creport.csv\u201d in Downloads"});
}

TEST_F(WindowDownloadsTest, RefusesSilentlyWhatTheWindowDidNotAskFor) {
  struct Case {
    const char* what;
    bool vouched;
    bool from_this_window;
    const char* answer;
  };
  // All cases share downloads_, and the unvouched one runs first, before any vouch has been made.
  // In the third case the request was vouched for, but the answer comes from port 3001 instead of
  // 3000, so a vouch for the requested address is not enough.
  const Case cases[] = {
      {"a script's download", false, true, kReport},
      {"another view's download", true, false, kReport},
      {"redirected to another port", true, true, "http://127.0.0.1:3001/report.csv"},
      {"an answer from nowhere known", true, true, ""},
  };
  for (const Case& c : cases) {
    downloads_.shown(kShownPage);
    if (c.vouched) downloads_.vouch(kReport, DownloadAsker::kMainFrameClick);
    DownloadEvents events = downloads_.started(kReport, c.from_this_window);
    FakeDownload download;
    events.destination_wanted(download, "report.csv", c.answer);
    EXPECT_TRUE(download.cancelled) << c.what;
    EXPECT_FALSE(download.destination) << c.what;
    // The engine's reports still arrive after a refusal. Neither of them may produce a message or
    // a file.
    events.failed("Download was cancelled", true);
    events.finished();
  }
  EXPECT_TRUE(told_.empty());
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(WindowDownloadsTest, AVouchServesOneDownload) {
  downloads_.shown(kShownPage);
  downloads_.vouch(kReport, DownloadAsker::kMenuChoice);
  FakeDownload first;
  FakeDownload second;
  // Both downloads start before either asks for a destination, so one vouch must not cover two
  // that overlap, even for the same address.
  DownloadEvents first_events = downloads_.started(kReport, true);
  DownloadEvents second_events = downloads_.started(kReport, true);
  first_events.destination_wanted(first, "report.csv", kReport);
  second_events.destination_wanted(second, "report.csv", kReport);
  EXPECT_TRUE(first.destination);
  EXPECT_TRUE(second.cancelled);
}

TEST_F(WindowDownloadsTest, AFailureIsToldAndLeavesNothingBehind) {
  FakeDownload download;
  DownloadEvents events = vouched_download(DownloadAsker::kMainFrameAnswer, download, "a,");
  // The second argument tells a cancellation from a real failure: false here leads to a message
  // with the engine's reason, true further down leads to none. The partial file goes in both
  // cases.
  events.failed("Connection reset by peer", false);
  events.finished();
  EXPECT_EQ(told_, std::vector<std::string>{
                       "Could not download \u201creport.csv\u201d: Connection reset by peer"});
  EXPECT_TRUE(folder_entries().empty());

  // Cancelled by the user: no news to them.
  told_.clear();
  FakeDownload cancelled;
  events = vouched_download(DownloadAsker::kMainFrameAnswer, cancelled, "a,");
  events.failed("Download was cancelled by the user", true);
  events.finished();
  EXPECT_TRUE(told_.empty());
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(WindowDownloadsTest, ADownloadCutOffByItsWindowClosingLeavesNothingBehind) {
  {
    FakeDownload download;
    DownloadEvents events = vouched_download(DownloadAsker::kMainFrameClick, download, "a,");
    // Shows that something was staged, so the empty folder afterwards proves a cleanup. Locals are
    // destroyed in reverse order, so events goes before download, with neither finished() nor
    // failed() called.
    ASSERT_FALSE(folder_entries().empty());
  }  // the backend drops the events with the download
  EXPECT_TRUE(folder_entries().empty());
  EXPECT_TRUE(told_.empty());
}

}  // namespace
}  // namespace ruvo
