/*
 * Checks how the launcher puts its runtime on the machine, brings it up to date and starts it,
 * with real files under a temporary root. write_pack stages a pack in a pretend bundle, install
 * runs ensure_install on it, and the tests read back the result text, the files with their modes
 * and the log of control script calls. The update tests start from an older install and then raise
 * the bundle's version; the start tests go on to stack_start. Others call runtime_version and
 * copy_dir_recursive directly on plain folders. Several plant symbolic links to see that these are
 * replaced and their targets left as they were.
 */
#include "core/runtime_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/paths.hpp"
#include "core/stack_commands.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

// Adds a pretend app bundle to the runtime fixture. Nothing is staged in it until a test calls
// write_pack or writes a pack by hand.
class RuntimeInstall : public RuntimeFixture {
 protected:
  fs::path resources() const { return root() / "bundle/Resources"; }

  // A pack as a build stages it, with the awkward entries a copy must get right.
  void write_pack(const fs::path& pack, std::string_view script_body = "") {
    write_control_script(pack, script_body);
    // No helper file starts out as 0755, so the tests can tell a mode that was copied from one
    // that was set by the install.
    write_file(pack / "local/scripts/helper.sh", "echo helper\n", fs::perms(0600));
    write_file(pack / "local/scripts/UPPER.SH", "", fs::perms(0640));
    write_file(pack / "local/scripts/nested/inner.sh", "", fs::perms(0600));
    write_file(pack / "local/scripts/notes.txt", "", fs::perms(0600));
    write_file(pack / "ui/index.html", "<p>ui</p>", fs::perms(0640));
    fs::create_directories(pack / "empty");
    // Points at a real file by its full path, so a copy that followed links would leave a second
    // page behind.
    fs::create_symlink(pack / "ui/index.html", pack / "ui/link.html");
  }

  // Runs with the fixture's profile and a handle that reports resources() as the bundle's resource
  // folder.
  Result<std::string> install() { return ensure_install(profile_, FakeAppHandle(resources())); }
};

TEST_F(RuntimeInstall, FirstCallCopiesThePackAndBootstrapsIt) {
  write_pack(resources() / "runtime");
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), "Installed Ruvo for Mac runtime to " + app().string());

  for (const char* dir : {"postgres", "redis", "memory_store"}) {
    EXPECT_TRUE(fs::is_directory(data() / dir)) << dir;
  }
  EXPECT_EQ(read_file(app() / "ui/index.html"), "<p>ui</p>");
  // 0640 is not what a newly created file gets under the common 022 mask, so it must have come
  // from the source.
  EXPECT_EQ(mode_of(app() / "ui/index.html"), fs::perms(0640));
  EXPECT_TRUE(fs::is_directory(app() / "empty"));
  // symlink_status looks at the entry itself; a plain exists would also be false for a dangling
  // link and so hide one that was copied.
  EXPECT_FALSE(fs::exists(fs::symlink_status(app() / "ui/link.html")));

  // Only `.sh` entries directly in local/scripts become executable.
  EXPECT_EQ(mode_of(app() / kControlScriptRelativePath), fs::perms(0755));
  EXPECT_EQ(mode_of(app() / "local/scripts/helper.sh"), fs::perms(0755));
  // The suffix match is case-sensitive, so this file keeps the mode it had in the pack.
  EXPECT_EQ(mode_of(app() / "local/scripts/UPPER.SH"), fs::perms(0640));
  EXPECT_EQ(mode_of(app() / "local/scripts/nested/inner.sh"), fs::perms(0600));
  EXPECT_EQ(mode_of(app() / "local/scripts/notes.txt"), fs::perms(0600));

  EXPECT_EQ(calls(), (std::vector<std::string>{"bootstrap"}));

  // The next call finds the install, copies nothing and bootstraps again.
  write_file(app() / "made-by-the-script", "");
  // The marker file exists in the install but not in the pack, so its survival shows that app was
  // not rebuilt.
  auto again = install();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again.value(), "Using install at " + app().string());
  EXPECT_TRUE(fs::exists(app() / "made-by-the-script"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"bootstrap", "bootstrap"}));
}

// The script exits with 1, yet the result text is the same as for a bootstrap that worked.
TEST_F(RuntimeInstall, FailingBootstrapDoesNotFailTheInstall) {
  write_pack(resources() / "runtime", "echo broken >&2; exit 1");
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), "Installed Ruvo for Mac runtime to " + app().string());
}

TEST_F(RuntimeInstall, ExistingCheckoutIsUsedButDataDirectoriesAreStillMade) {
  write_control_script(root() / "checkout");
  ScopedEnv repo("RUVO_LOCAL_REPO", (root() / "checkout").string());
  // The handle offers no resource folder, so success here shows that a checkout needs no bundle.
  auto result = ensure_install(profile_, FakeAppHandle(std::nullopt));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), "Using install at " + (root() / "checkout").string());
  EXPECT_TRUE(fs::is_directory(data() / "memory_store"));
  EXPECT_FALSE(fs::exists(app()));
}

TEST_F(RuntimeInstall, ReplacesWhateverStandsAtAppWithoutTouchingLinkTargets) {
  write_pack(resources() / "runtime");
  // Installs over whatever the test has put at app and checks that a real folder with a control
  // script results. A failed ASSERT leaves just this lambda, so the checks after the call still
  // run; the label tells which case failed.
  const auto reinstall = [&](const char* what) {
    auto result = install();
    ASSERT_TRUE(result) << what << ": " << result.error();
    EXPECT_EQ(result.value(), "Installed Ruvo for Mac runtime to " + app().string()) << what;
    // Looking at the entry itself keeps a link to a folder from passing as a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(app()))) << what;
    EXPECT_TRUE(script_exists(app())) << what;
  };

  // A broken install: no script, stale files.
  write_file(app() / "stale.txt", "old");
  reinstall("broken app");
  // The old folder is cleared and not merged with the pack, otherwise this file would remain.
  EXPECT_FALSE(fs::exists(app() / "stale.txt"));

  // A symbolic link: the link goes, the folder it named stays as it was.
  fs::remove_all(app());
  write_file(root() / "elsewhere/keep.txt", "mine");
  fs::create_directory_symlink(root() / "elsewhere", app());
  reinstall("linked app");
  EXPECT_EQ(read_file(root() / "elsewhere/keep.txt"), "mine");
  // Had the copy gone through the link, the script would have landed in this folder.
  EXPECT_FALSE(script_exists(root() / "elsewhere"));

  // A dangling link would otherwise make every copy fail on "File exists".
  fs::remove_all(app());
  fs::create_symlink(root() / "gone", app());
  reinstall("dangling link");

  // A plain file.
  fs::remove_all(app());
  write_file(app(), "not a folder");
  reinstall("file at app");
}

TEST_F(RuntimeInstall, FindsThePackAtEachBundleLocation) {
  // Listed in search order, which the last part of the test relies on.
  const fs::path locations[] = {
      resources() / "runtime",
      resources() / "resources/runtime",
      resources() / "_up_/resources/runtime",
      resources() / "_up_/runtime",
      root() / "no-checkout/desktop/resources/runtime",  // beside the build source directory
      resources() / "odd/folder/three/levels",           // only the depth search finds it
  };
  for (const auto& location : locations) {
    // Clearing both trees leaves one pack at a time, so each round proves that its own location is
    // searched.
    fs::remove_all(resources());
    fs::remove_all(root() / "no-checkout");
    fs::remove_all(app());
    write_control_script(location, "echo \"$*\" >> /dev/null");
    // The marker holds the path of its pack, so the installed copy tells which one was used.
    write_file(location / "marker", location.string());
    fs::create_directories(profile_.build_source_dir);
    auto result = install();
    ASSERT_TRUE(result) << location << ": " << result.error();
    EXPECT_EQ(read_file(app() / "marker"), location.string());
  }

  // The earlier location wins when several hold a pack.
  write_control_script(resources() / "_up_/runtime");
  write_file(resources() / "_up_/runtime/marker", "up");
  // The loop's last pack is still in place, so three now compete: runtime, _up_/runtime and the
  // deep folder. The first in the list has to win.
  write_control_script(resources() / "runtime");
  write_file(resources() / "runtime/marker", "first");
  fs::remove_all(app());
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(app() / "marker"), "first");
}

TEST_F(RuntimeInstall, ReportsAMissingPack) {
  const std::string missing =
      "Runtime pack not found in the app bundle. Rebuild with desktop/scripts/stage-runtime.sh "
      "(release builds stage automatically), or set RUVO_LOCAL_REPO to a checkout.";
  // The folders of a pack without its control script do not count as a pack.
  fs::create_directories(resources() / "runtime/local/scripts");
  EXPECT_EQ(install().error(), missing);
  EXPECT_EQ(ensure_install(profile_, FakeAppHandle(std::nullopt)).error(), missing);
  // The data folders are made before the pack is looked for, so they exist even though the call
  // fails.
  EXPECT_TRUE(fs::is_directory(data() / "postgres"));
  EXPECT_FALSE(fs::exists(app()));
}

TEST_F(RuntimeInstall, DataFolderThatCannotBeMadeEndsTheCallWithTheSystemText) {
  // A plain file as the parent makes creating the folder fail for every user, whereas a permission
  // bit would not stop root.
  write_file(root() / "blocker", "");
  ScopedEnv data_env("RUVO_LOCAL_DATA", (root() / "blocker/data").string());
  // Just the system's text for the error, without the path.
  EXPECT_EQ(install().error(), "Not a directory");
}

// Starts from a finished install and then changes the bundle, so that the next install call has an
// update to consider.
class RuntimeUpdate : public RuntimeInstall {
 protected:
  // An installed runtime from an older bundle, with a settings file and data beside it.
  void install_older(std::optional<std::string> version) {
    // Without a version the pack gets no version file, which stands for an install that cannot say
    // how old it is.
    write_pack(resources() / "runtime");
    if (version) write_file(resources() / "runtime" / kRuntimeVersionFile, *version + "\n");
    ASSERT_TRUE(install());
    // These two edits make the install differ from the pack: an update has to delete the first
    // file and overwrite the second.
    write_file(app() / "ui/dropped.html", "only in the old pack");
    write_file(app() / "ui/index.html", "<p>old ui</p>");
    // Lies outside app, with a private mode, so that both content and permissions can be checked
    // after the update.
    write_file(data() / ".env", "OPENAI_API_KEY=sk-kept\n", fs::perms(0600));
    write_file(data() / "postgres/PG_VERSION", "15\n");
  }

  // Changes the staged pack alone; the installed copy stays as it is until install runs again.
  void bundle_version(const std::string& version) {
    write_file(resources() / "runtime" / kRuntimeVersionFile, version + "\n");
    write_file(resources() / "runtime/ui/new.html", "new in " + version);
  }
};

TEST_F(RuntimeUpdate, ReplacesAnOlderOrUnversionedInstallAndKeepsTheDataBesideIt) {
  // Two rounds, first an install with no version and then one at 1.0, both followed by a bundle at
  // 2.0.
  for (const std::optional<std::string>& installed : {std::optional<std::string>{}, {"1.0"}}) {
    // Without a fresh root the second round would start from the 2.0 install that the first one
    // left.
    fs::remove_all(root());
    fs::create_directories(root());
    install_older(installed);
    struct stat ui_before {};
    ASSERT_EQ(::stat((app() / "ui").c_str(), &ui_before), 0);
    // Drops the bootstrap logged by install_older, so the single entry expected below belongs to
    // the update.
    fs::remove(calls_log());

    bundle_version("2.0");
    auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value(),
              "Updated Ruvo for Mac runtime at " + app().string() + " to version 2.0");
    EXPECT_EQ(runtime_version(app()), "2.0");
    EXPECT_EQ(read_file(app() / "ui/index.html"), "<p>ui</p>");
    EXPECT_EQ(read_file(app() / "ui/new.html"), "new in 2.0");
    EXPECT_FALSE(fs::exists(app() / "ui/dropped.html"));
    EXPECT_EQ(mode_of(app() / kControlScriptRelativePath), fs::perms(0755));
    EXPECT_EQ(calls(), (std::vector<std::string>{"bootstrap"}));

    // In place: a stack that mounted a folder of the runtime sees the new files in it.
    struct stat ui_after {};
    ASSERT_EQ(::stat((app() / "ui").c_str(), &ui_after), 0);
    // A bind mount holds on to the folder's inode and not its path, so deleting ui and making it
    // again would leave a running container looking at the old folder.
    EXPECT_EQ(ui_after.st_ino, ui_before.st_ino);

    EXPECT_EQ(read_file(data() / ".env"), "OPENAI_API_KEY=sk-kept\n");
    EXPECT_EQ(mode_of(data() / ".env"), fs::perms(0600));
    EXPECT_EQ(read_file(data() / "postgres/PG_VERSION"), "15\n");

    // Up to date now: the next call changes nothing.
    write_file(app() / "made-by-the-script", "");
    auto again = install();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), "Using install at " + app().string());
    // The versions are equal at this point, so the file that is not in the pack is left in place.
    EXPECT_TRUE(fs::exists(app() / "made-by-the-script"));
  }
}

TEST_F(RuntimeUpdate, LeavesTheInstallAloneWhenThereIsNothingToCompareOrItIsTheDevelopers) {
  // Neither the install nor the bundle has a version at this point.
  install_older(std::nullopt);
  // A bundle without a version.
  EXPECT_EQ(install().value(), "Using install at " + app().string());
  EXPECT_TRUE(fs::exists(app() / "ui/dropped.html"));

  // RUVO_LOCAL_REPO naming the installed runtime itself.
  bundle_version("2.0");
  {
    // The same folder that would be updated by default is left alone once it is named as the
    // checkout, even with 2.0 in the bundle.
    ScopedEnv repo("RUVO_LOCAL_REPO", app().string());
    EXPECT_EQ(install().value(), "Using install at " + app().string());
    EXPECT_TRUE(fs::exists(app() / "ui/dropped.html"));
    EXPECT_EQ(runtime_version(app()), std::nullopt);
  }
}

TEST_F(RuntimeUpdate, RemovesLinksInTheInstallWithoutFollowingThem) {
  install_older(std::nullopt);
  write_file(root() / "outside/index.html", "not ours");
  // Removed first because create_symlink fails when the name is taken.
  fs::remove(app() / "ui/index.html");
  fs::create_symlink(root() / "outside/index.html", app() / "ui/index.html");
  // The pack has nothing at this path, so the update has to delete the link itself without
  // emptying the folder behind it.
  fs::create_directory_symlink(root() / "outside", app() / "local/linked");

  bundle_version("2.0");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(app() / "ui/index.html"), "<p>ui</p>");
  EXPECT_FALSE(fs::is_symlink(app() / "ui/index.html"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(app() / "local/linked")));
  // Writing through the link at ui/index.html would have put the pack's page here.
  EXPECT_EQ(read_file(root() / "outside/index.html"), "not ours");
}

TEST_F(RuntimeUpdate, ReplacesALinkPlantedAtAppWithAFreshInstallAndLeavesItsTargetAlone) {
  install_older(std::nullopt);
  // The old install moved elsewhere, and `app` made a link to it.
  const fs::path elsewhere = root() / "elsewhere";
  // The moved install is complete, so a check that followed the link would find a usable older
  // runtime and update it in place, inside the target.
  fs::rename(app(), elsewhere);
  fs::create_directory_symlink(elsewhere, app());
  // A snapshot of relative paths with file contents. Directory iteration has no fixed order, so
  // the entries are sorted to make two snapshots comparable.
  const auto listing = [&] {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere)) {
      entries.push_back(fs::relative(entry.path(), elsewhere).string() + "=" +
                        (entry.is_regular_file() ? read_file(entry.path()) : "/"));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const auto before = listing();

  bundle_version("2.0");
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  // The text says Installed and not Updated: a link at app counts as no install, although it leads
  // to one.
  EXPECT_EQ(result.value(), "Installed Ruvo for Mac runtime to " + app().string());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(app())));
  EXPECT_EQ(runtime_version(app()), "2.0");
  EXPECT_EQ(read_file(app() / "ui/new.html"), "new in 2.0");
  EXPECT_EQ(listing(), before);
}

TEST(RuntimeVersion, ReadsOneLineOfVisibleCharacters) {
  TempDir temp;
  // The first line is trimmed, so "  2026.12-4f2a9c \r" gives 2026.12-4f2a9c, and later lines are
  // ignored, so an empty first line gives nothing even with 1.0 below it. A space inside the text
  // or a byte outside ASCII rejects the whole line.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"1.2.3\n", "1.2.3"},         {"  2026.12-4f2a9c \r\nsecond line\n", "2026.12-4f2a9c"},
      {"", std::nullopt},           {"\n1.0\n", std::nullopt},
      {"1.0 beta\n", std::nullopt}, {"caf\xc3\xa9\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    write_file(temp.path() / kRuntimeVersionFile, text);
    EXPECT_EQ(runtime_version(temp.path()), expected) << text;
  }
  // These characters are all acceptable, so it is the length of 129 that gets this version
  // refused.
  write_file(temp.path() / kRuntimeVersionFile, std::string(129, '7'));
  EXPECT_EQ(runtime_version(temp.path()), std::nullopt);
  fs::remove(temp.path() / kRuntimeVersionFile);
  EXPECT_EQ(runtime_version(temp.path()), std::nullopt);
}

TEST(CopyDirRecursive, KeepsPermissionBitsAndReplacesFiles) {
  TempDir temp;
  const fs::path from = temp.path() / "from";
  const fs::path to = temp.path() / "to/deeper";
  write_file(from / "run", "new", fs::perms(0750));
  write_file(from / "a/b/private", "secret", fs::perms(0600));
  // With 14 characters against 3, an overwrite that did not cut the old file would leave a tail
  // behind "new". Its mode also has to change from 0644 to 0750.
  write_file(to / "run", "old and longer", fs::perms(0644));
  ::mkfifo((from / "pipe").c_str(), 0644);

  // The mask would turn 0750 into 0700 if the mode were given just at creation. It belongs to the
  // whole process, so it is put back before any assertion can leave the test.
  const mode_t old_mask = ::umask(077);  // the copy keeps the source's bits whatever the mask
  auto copied = copy_dir_recursive(from, to);
  ::umask(old_mask);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(to / "run"), "new");
  EXPECT_EQ(mode_of(to / "run"), fs::perms(0750));
  EXPECT_EQ(read_file(to / "a/b/private"), "secret");
  EXPECT_EQ(mode_of(to / "a/b/private"), fs::perms(0600));
  // The named pipe is skipped; opening it for reading would normally block until a writer
  // appeared.
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "pipe")));
}

TEST(CopyDirRecursive, ReplacesLinksInTheDestinationWithoutTouchingTheirTargets) {
  TempDir temp;
  const fs::path from = temp.path() / "from";
  const fs::path to = temp.path() / "to";
  const fs::path elsewhere = temp.path() / "elsewhere";
  write_file(from / "run.sh", "new script", fs::perms(0750));
  write_file(from / "sub/config", "new config");
  write_file(elsewhere / "precious", "the user's own");
  write_file(elsewhere / "config", "the user's config");
  fs::create_directories(to);
  // One link stands where the source has a file and the other where it has a folder, since the
  // copy meets the two in different steps.
  fs::create_symlink(elsewhere / "precious", to / "run.sh");
  fs::create_directory_symlink(elsewhere, to / "sub");

  auto copied = copy_dir_recursive(from, to);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read_file(to / "run.sh"), "new script");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(to / "run.sh")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(to / "sub")));
  EXPECT_EQ(read_file(to / "sub/config"), "new config");
  EXPECT_EQ(read_file(elsewhere / "precious"), "the user's own");
  // Setting the mode through the link would have changed this file to the script's 0750.
  EXPECT_EQ(mode_of(elsewhere / "precious"), fs::perms(0644));
  EXPECT_EQ(read_file(elsewhere / "config"), "the user's config");
}

TEST(CopyDirRecursive, StopsAtTheFirstFailure) {
  TempDir temp;
  EXPECT_EQ(copy_dir_recursive(temp.path() / "absent", temp.path() / "to").error(),
            "No such file or directory");

  // A file where the source has a directory.
  write_file(temp.path() / "from/sub/file", "");
  // Unlike a link, a plain file in a folder's place is not replaced but ends the copy with an
  // error.
  write_file(temp.path() / "to/sub", "");
  EXPECT_EQ(copy_dir_recursive(temp.path() / "from", temp.path() / "to").error(),
            "Not a directory");
}

class StackStart : public RuntimeInstall {};

// The install bootstraps once and stack_start does so again before start, which gives the three
// logged calls. Both bootstraps fail, and the output of start is still returned.
TEST_F(StackStart, RunsStartEvenWhenBootstrapFails) {
  // For start the first test is false, so the script goes on to the second line and prints its
  // answer.
  write_pack(resources() / "runtime",
             "[ \"$1\" = bootstrap ] && { echo 'bootstrap failed' >&2; exit 1; }\n"
             "[ \"$1\" = start ] && echo started");
  auto result = stack_start(profile_, FakeAppHandle(resources()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), "started\n");
  EXPECT_EQ(calls(), (std::vector<std::string>{"bootstrap", "bootstrap", "start"}));
}

TEST_F(StackStart, RunsNothingWhenTheInstallFails) {
  // No pack was staged, so the install error comes back as it is and the script is not run at all.
  auto result = stack_start(profile_, FakeAppHandle(resources()));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Runtime pack not found in the app bundle."));
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace ruvo
