/*
 * Runs the file-replacing and file-naming helpers against real temporary folders and checks both
 * what they answer and what is left on disk. The replacement tests look at the file, at whatever a
 * planted link leads to and at the folder's listing, so a leftover temporary file shows up as well
 * as wrong content. The naming test fixes the numbering on plain strings, and the moving test then
 * meets the same numbering as real entries in a download folder.
 */
#include "core/safe_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

std::vector<std::string> names_in(const fs::path& dir) {
  // directory_iterator gives entries in no set order; the sort is what lets callers compare with a
  // fixed list.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, ReplacesWhatStandsAtTheNameAndNeverWritesThroughIt) {
  TempDir temp;
  const fs::path dir = temp.path() / "data";
  const fs::path target = temp.path() / "precious";
  const fs::path file = dir / "state.json";
  fs::create_directories(dir);

  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"nothing there", [] {}},
      {"an older file", [&] { write_file(file, "older and longer"); }},
      {"a symbolic link", [&] { fs::create_symlink(target, file); }},
      {"a dangling symbolic link", [&] { fs::create_symlink(temp.path() / "gone", file); }},
      {"a hard link", [&] { fs::create_hard_link(target, file); }},
  };
  for (const auto& c : cases) {
    // Each round starts afresh: the target gets its text back in case an earlier round wrote
    // through a link, and the name is cleared because creating a link fails where something
    // stands. fs::remove takes away a link itself, not what it leads to.
    write_file(target, "the user's own");
    fs::remove(file);
    c.plant();
    auto replaced = replace_file(file, "{\"new\":true}");
    ASSERT_TRUE(replaced) << c.what << ": " << replaced.error();
    // symlink_status looks at the entry itself; fs::status would follow a surviving link and
    // report a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.what;
    // A count of 1 means the name has an inode of its own. Writing into the planted hard link
    // would leave the count at 2 and change the target as well.
    EXPECT_EQ(fs::hard_link_count(file), 1u) << c.what;
    EXPECT_EQ(read_file(file), "{\"new\":true}") << c.what;
    EXPECT_EQ(read_file(target), "the user's own") << c.what;
    EXPECT_FALSE(fs::exists(temp.path() / "gone")) << c.what;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.json"}) << c.what;
  }
}

TEST(ReplaceFile, FailsWithTheSystemTextAndLeavesNoTemporaryFile) {
  TempDir temp;
  fs::create_directories(temp.path() / "taken/inside");
  EXPECT_EQ(replace_file(temp.path() / "taken", "x").error(), "Is a directory");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(replace_file(temp.path() / "absent/file", "x").error(), "No such file or directory");
}

TEST(ReplaceFile, CreatesWithTheModeCutByTheUmask) {
  TempDir temp;
  // The umask belongs to the whole process, so it is put back before the ASSERT below can leave
  // the test. 0666 without the bits of 027 is 0640.
  const mode_t old_mask = ::umask(027);
  auto replaced = replace_file(temp.path() / "f", "x", ReplaceOptions{.mode = 0666});
  ::umask(old_mask);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(mode_of(temp.path() / "f"), fs::perms(0640));
}

TEST(NumberedFileName, GoesBeforeTheLastExtension) {
  EXPECT_EQ(numbered_file_name("report.csv", 1), "report (1).csv");
  EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
  // A leading dot does not start an extension, so the number goes at the end.
  EXPECT_EQ(numbered_file_name(".profile", 1), ".profile (1)");
}

TEST(MoveToFreeName, TakesTheFirstNameNothingStandsAt) {
  TempDir temp;
  const fs::path folder = temp.path() / "Downloads";
  write_file(folder / "report.csv", "first");
  write_file(folder / "report (1).csv", "second");
  // A dangling link and a folder hold their names too. A check that follows links would take
  // "report (2).csv" for free, and the move would then land there instead of at 4.
  fs::create_symlink(temp.path() / "nowhere", folder / "report (2).csv");
  fs::create_directories(folder / "report (3).csv");
  write_file(temp.path() / "staged", "third");

  auto moved = move_to_free_name(temp.path() / "staged", folder, "report.csv");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, "report (4).csv");
  EXPECT_EQ(read_file(folder / "report (4).csv"), "third");
  EXPECT_FALSE(fs::exists(temp.path() / "staged"));
  EXPECT_EQ(read_file(folder / "report.csv"), "first");
  EXPECT_EQ(read_file(folder / "report (1).csv"), "second");
  EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));

  write_file(temp.path() / "fresh", "");
  EXPECT_EQ(move_to_free_name(temp.path() / "fresh", folder, "new.txt").value(), "new.txt");
  EXPECT_EQ(move_to_free_name(temp.path() / "absent", folder, "x").error(),
            "No such file or directory");
}

}  // namespace
}  // namespace ruvo
