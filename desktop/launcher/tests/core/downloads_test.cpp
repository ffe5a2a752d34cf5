/*
 * Checks where downloads go, what they are called and how they arrive there. The folder comes from
 * the desktop's user-dirs.dirs file, with Downloads in HOME as the fallback, and a suggested name
 * is reduced to a plain file name. A download is staged in a private folder inside the download
 * folder, written there, and then either finished under a free name or discarded. The fixture
 * points HOME into a temporary folder.
 */
#include "core/downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

class DownloadFolder : public ::testing::Test {
 protected:
  fs::path home() const { return temp_.path() / "home"; }
  void write_user_dirs(const std::string& content) {
    write_file(home() / ".config/user-dirs.dirs", content);
  }

  // Declared first because home_env_ uses its path, and members are initialised in the order of
  // declaration.
  TempDir temp_;
  ScopedEnv home_env_{"HOME", (temp_.path() / "home").string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(DownloadFolder, FollowsTheDesktopsChoiceElseDownloadsInHome) {
  struct Case {
    const char* user_dirs;  // null: no file at all
    fs::path expected;
  };
  // In the case with My Files, the spaces around the name and the equals sign are accepted, the
  // backslash before the space is removed and the final slash dropped. When the entry appears
  // twice, the last one counts. $HOMEWORK is not $HOME followed by WORK.
  const Case cases[] = {
      {nullptr, home() / "Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home() / "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
       home() / "Fetched"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/My\\ Files/\"\n", home() / "My Files"},
      {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home() / "b"},
      // Switched off (the home folder itself), or in a form the format does not have.
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=relative/path\n", home() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK\"\n", home() / "Downloads"},
      {"XDG_DOWNLOAD_DIRECTORY=\"$HOME/x\"\n", home() / "Downloads"},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so that the case without one really finds none.
    fs::remove_all(home() / ".config");
    if (c.user_dirs) write_user_dirs(c.user_dirs);
    auto folder = user_download_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, c.expected) << (c.user_dirs ? c.user_dirs : "no file");
  }
}

TEST_F(DownloadFolder, ReadsTheConfigFolderTheEnvironmentNames) {
  ScopedEnv config("XDG_CONFIG_HOME", (temp_.path() / "config").string());
  write_file(temp_.path() / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Elsewhere\"\n");
  write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Ignored\"\n");
  EXPECT_EQ(user_download_folder().value(), home() / "Elsewhere");

  // Even with the configuration folder named by its own variable, a missing HOME is an error.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(user_download_folder().error(), "There is no download folder: HOME is not set");
}

TEST(DownloadFileName, StaysInItsFolderAndInSight) {
  // What follows the last slash or backslash is kept, then control characters, outer spaces and
  // leading dots go: "../../.bashrc" becomes ".bashrc", then "bashrc". If nothing is left, the
  // name is "download".
  const std::pair<std::string, std::string> cases[] = {
      {"report.csv", "report.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/profile", "profile"},
      {"dir\\x.desktop", "x.desktop"},
      {"...", "download"},
      {"", "download"},
      {" . hidden name ", "hidden name"},
      {"line\nbreak\t.txt", "linebreak.txt"},
      {"café.pdf", "café.pdf"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(download_file_name(suggested), expected) << suggested;
  }
  std::string many_e;
  for (int i = 0; i < 150; ++i) many_e += "é";
  // Each é takes two bytes in UTF-8, so the name has 300 + 7 = 307 bytes against a limit of 200.
  // The last extension, .gz, is kept and leaves 197 bytes, room for 98 whole characters; half a
  // character must not remain.
  const std::string cut = download_file_name(many_e + ".tar.gz");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with("é.gz")) << cut;
  EXPECT_EQ(download_file_name(std::string(300, 'x')), std::string(200, 'x'));
}

TEST_F(DownloadFolder, StagesPrivatelyAndFinishesUnderAFreeName) {
  write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/New/Downloads\"\n");
  const fs::path folder = home() / "New/Downloads";

  // The folder does not exist yet, so staging has to create it.
  auto first = stage_download("../report.csv");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->folder, folder);
  EXPECT_EQ(first->staging.parent_path(), folder);
  EXPECT_EQ(mode_of(first->staging), fs::perms(0700));
  write_file(first->file(), "one");
  // Staged before the first is finished: both want the same name at once, so they need separate
  // staging folders, and finish_download returns the name each one really got.
  auto second = stage_download("report.csv");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->staging, first->staging);
  write_file(second->file(), "two");

  EXPECT_EQ(finish_download(first.value()).value(), "report.csv");
  EXPECT_EQ(finish_download(second.value()).value(), "report (1).csv");
  EXPECT_EQ(read_file(folder / "report.csv"), "one");
  EXPECT_EQ(read_file(folder / "report (1).csv"), "two");

  auto dropped = stage_download("partial.bin");
  ASSERT_TRUE(dropped);
  write_file(dropped->file(), "half");
  discard_download(dropped.value());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  // Directory entries come in no particular order. Sorted, the numbered file is first, since a
  // space sorts before a dot. The exact list also shows that no staging folder is left, whether
  // finished or discarded.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"report (1).csv", "report.csv"}));
}

}  // namespace
}  // namespace ruvo
