#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "build_config.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

class Paths : public RuntimeFixture {};

TEST_F(Paths, DataFolderComesFromTheEnvironmentThenHome) {
  struct Case {
    std::optional<std::string> data;
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/custom/data", "/Users/a", "/custom/data"},
      {"relative/data", "/Users/a", "relative/data"},                        // used verbatim
      {"bad\xFF", "/Users/a", "/Users/a/Library/Application Support/Ruvo"},  // not Unicode: unset
      {std::nullopt, "/Users/a", "/Users/a/Library/Application Support/Ruvo"},
      {std::nullopt, "/home/\xFF", "/home/\xFF/Library/Application Support/Ruvo"},  // raw bytes
      {std::nullopt, std::nullopt, "./local/data"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("RUVO_LOCAL_DATA", c.data);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(data_root(profile_), c.expected) << c.expected;
    EXPECT_EQ(installed_app_root(profile_), c.expected / "app");
  }
}

TEST(DataFolder, LinuxFollowsTheXdgDataHomeUnlessRuvoLocalDataIsSet) {
  struct Case {
    std::optional<std::string> data;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/home/a", "/home/a/.local/share/Ruvo"},
      {std::nullopt, "/xdg/data", "/home/a", "/xdg/data/Ruvo"},
      {std::nullopt, "/xdg/data", std::nullopt, "/xdg/data/Ruvo"},
      {std::nullopt, "", "/home/a", "/home/a/.local/share/Ruvo"},          // empty: unset
      {std::nullopt, "xdg/data", "/home/a", "/home/a/.local/share/Ruvo"},  // relative: ignored
      {"/custom/data", "/xdg/data", "/home/a", "/custom/data"},
      {std::nullopt, std::nullopt, std::nullopt, "./local/data"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("RUVO_LOCAL_DATA", c.data);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(data_root(linux_profile()), c.expected) << c.expected;
  }

  // macOS keeps its own folder whatever the XDG variables say.
  ScopedEnv data("RUVO_LOCAL_DATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
  ScopedEnv home("HOME", "/Users/a");
  EXPECT_EQ(data_root(macos_profile()), "/Users/a/Library/Application Support/Ruvo");
}

TEST(DataFolder, ShownWithHomeAsATilde) {
  TempDir temp;
  ScopedCwd cwd(temp.path());
  struct Case {
    std::optional<std::string> data;
    std::optional<std::string> home;
    std::string shown;
  };
  const Case cases[] = {
      {std::nullopt, "/Users/a", "~/Library/Application Support/Ruvo"},
      {"/Users/a/", "/Users/a", "~"},
      {"/Users/a/data/../Ruvo", "/Users/a/", "~/Ruvo"},
      {"/Users/ab/Ruvo", "/Users/a", "/Users/ab/Ruvo"},  // a sibling that shares the prefix
      {"/srv/Ruvo", "/Users/a", "/srv/Ruvo"},
      {"/srv/Ruvo", "/", "/srv/Ruvo"},  // a root home shortens nothing
      {"/srv/Ruvo", "", "/srv/Ruvo"},
      {"relative/Ruvo", std::nullopt, (temp.path() / "relative/Ruvo").string()},
      {std::nullopt, "/Users/\xFF", "~/Library/Application Support/Ruvo"},
      {"/srv/\xC3\xA9", "/Users/\xFF", "/srv/\xC3\xA9"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("RUVO_LOCAL_DATA", c.data);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(shown_data_folder(macos_profile()), c.shown) << c.shown;
  }

  ScopedEnv data("RUVO_LOCAL_DATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/\xFF");
  EXPECT_EQ(shown_data_folder(linux_profile()), "~/.local/share/Ruvo");
  ScopedEnv moved("XDG_DATA_HOME", "/data/\xFF");
  EXPECT_EQ(shown_data_folder(linux_profile()), "/data/\xEF\xBF\xBD/Ruvo");
}

TEST_F(Paths, ScriptExistsFollowsLinksAndAcceptsAnyEntry) {
  const fs::path script = fs::path(kControlScriptRelativePath);
  write_file(root() / "file" / script, "");
  fs::create_directories(root() / "dir" / script);
  fs::create_directories((root() / "link" / script).parent_path());
  fs::create_symlink(root() / "file" / script, root() / "link" / script);
  fs::create_directories((root() / "dangling" / script).parent_path());
  fs::create_symlink(root() / "nowhere", root() / "dangling" / script);

  EXPECT_TRUE(script_exists(root() / "file"));
  EXPECT_TRUE(script_exists(root() / "dir"));
  EXPECT_TRUE(script_exists(root() / "link"));
  EXPECT_FALSE(script_exists(root() / "dangling"));
  EXPECT_FALSE(script_exists(root() / "absent"));
}

TEST_F(Paths, RepoRootPrefersTheVariableThenTheCheckoutThenTheInstall) {
  EXPECT_EQ(find_repo_root(profile_).error(),
            "Ruvo for Mac install not found. Completing first-run setup should install the "
            "runtime pack.");

  // A RUVO_LOCAL_REPO without the script is passed over in silence.
  fs::create_directories(root() / "empty-repo");
  ScopedEnv repo("RUVO_LOCAL_REPO", (root() / "empty-repo").string());
  write_control_script(app());
  EXPECT_EQ(find_repo_root(profile_).value(), app());

  // A checkout at the build source directory wins over the install, reported canonically even
  // when reached through a symbolic link.
  write_control_script(root() / "checkout");
  fs::create_directories(root() / "checkout/desktop/launcher");
  fs::create_symlink(root() / "checkout", root() / "checkout-link");
  profile_.build_source_dir = root() / "checkout-link/desktop/launcher";
  EXPECT_EQ(find_repo_root(profile_).value(), fs::canonical(root() / "checkout"));

  // A RUVO_LOCAL_REPO that holds the script wins over both, verbatim.
  write_control_script(root() / "repo");
  const std::string verbatim = (root() / "repo/../repo").string();
  ScopedEnv usable_repo("RUVO_LOCAL_REPO", verbatim);
  EXPECT_EQ(find_repo_root(profile_).value(), fs::path(verbatim));
}

TEST_F(Paths, RuntimePackSearchReachesFiveLevelsAndNoFurther) {
  write_control_script(root() / "res/a/b/c/d/e");
  EXPECT_EQ(find_runtime_pack_under(root() / "res", 0), root() / "res/a/b/c/d/e");
  EXPECT_FALSE(find_runtime_pack_under(root() / "res", 1));

  fs::create_directories(root() / "deep/x");
  fs::rename(root() / "res", root() / "deep/x/res");
  EXPECT_FALSE(find_runtime_pack_under(root() / "deep", 0));  // six levels down
  EXPECT_FALSE(find_runtime_pack_under(root() / "missing", 0));

  // Directories reached through symbolic links are searched too.
  fs::create_directory_symlink(root() / "deep/x/res/a/b", root() / "linked");
  EXPECT_EQ(find_runtime_pack_under(root() / "linked", 0), root() / "linked/c/d/e");
}

TEST_F(Paths, EnrichedPathLeadsWithTheFixedDirectories) {
  profile_.fixed_path_dirs = PlatformProfile{macos_profile()}.fixed_path_dirs;
  const std::string fixed =
      "/Applications/Docker.app/Contents/Resources/bin:/usr/local/bin:/opt/homebrew/bin:/usr/bin:"
      "/bin:/usr/sbin:/sbin";
  {
    ScopedEnv path("PATH", "/usr/bin::/x:/usr/bin:/x/:");
    EXPECT_EQ(enriched_path(profile_), fixed + ":/x:/x/");
  }
  {
    ScopedEnv path("PATH", "/y:/y:/sbin");
    EXPECT_EQ(enriched_path(profile_), fixed + ":/y");
  }
  {
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_EQ(enriched_path(profile_), fixed);
  }
  {
    ScopedEnv path("PATH", "/z:/bad\xFF");  // not Unicode: treated as empty
    EXPECT_EQ(enriched_path(profile_), fixed);
  }
}

TEST_F(Paths, DockerExecutableIsTheFirstRegularFileAmongTheCandidates) {
  profile_.docker_candidates = {root() / "a/docker", root() / "b/docker", root() / "c/docker"};
  EXPECT_FALSE(resolve_docker_bin(profile_));

  fs::create_directories(root() / "a/docker");           // a directory is passed over
  write_file(root() / "c/docker", "", fs::perms(0644));  // the executable bit is not tested
  EXPECT_EQ(resolve_docker_bin(profile_), root() / "c/docker");

  fs::create_directories(root() / "b");
  fs::create_symlink(root() / "c/docker", root() / "b/docker");
  EXPECT_EQ(resolve_docker_bin(profile_), root() / "b/docker");

  ScopedEnv inherited("DOCKER_BIN", "/elsewhere/docker");  // never consulted
  EXPECT_EQ(resolve_docker_bin(profile_), root() / "b/docker");
}

fs::perms mode_of(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST_F(Paths, TheDataFolderIsMadeTheUsersAlone) {
  constexpr auto kOpen = static_cast<fs::perms>(0755);
  constexpr auto kPrivate = static_cast<fs::perms>(0700);
  // A new one, with the folders above it.
  {
    ScopedEnv data("RUVO_LOCAL_DATA", (root() / "new/below/data").string());
    ASSERT_TRUE(ensure_data_folder(profile_));
    EXPECT_EQ(mode_of(root() / "new/below/data"), kPrivate);
  }
  // One an older launcher left open: tightened, and what lies below it left alone.
  fs::create_directories(data() / "postgres");
  write_file(data() / "onboarding.json", "{}");
  fs::permissions(data(), kOpen);
  fs::permissions(data() / "postgres", kOpen);
  const fs::perms file_mode = mode_of(data() / "onboarding.json");
  ASSERT_TRUE(ensure_data_folder(profile_));
  EXPECT_EQ(mode_of(data()), kPrivate);
  EXPECT_EQ(mode_of(data() / "postgres"), kOpen);
  EXPECT_EQ(mode_of(data() / "onboarding.json"), file_mode);
  // A link in its place stays a link, and the folder it leads to keeps its mode.
  fs::create_directory(root() / "elsewhere");
  fs::permissions(root() / "elsewhere", kOpen);
  fs::create_directory_symlink(root() / "elsewhere", root() / "linked");
  ScopedEnv linked("RUVO_LOCAL_DATA", (root() / "linked").string());
  EXPECT_TRUE(ensure_data_folder(profile_));
  EXPECT_TRUE(fs::is_symlink(root() / "linked"));
  EXPECT_EQ(mode_of(root() / "elsewhere"), kOpen);
  // A file in its place is no folder.
  write_file(root() / "a-file", "");
  ScopedEnv file("RUVO_LOCAL_DATA", (root() / "a-file").string());
  const Status refused = ensure_data_folder(profile_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a directory");
}

TEST(PlatformProfiles, MacosProfileHoldsTheMachineLocations) {
  const PlatformProfile mac = macos_profile();
  EXPECT_EQ(mac.system_opener, (std::vector<std::string>{"/usr/bin/open"}));
  EXPECT_EQ(mac.start_docker_desktop, (std::vector<std::string>{"/usr/bin/open", "-a", "Docker"}));
  EXPECT_EQ(mac.docker_desktop_app, "/Applications/Docker.app");
  EXPECT_EQ(mac.docker_candidates,
            (std::vector<fs::path>{"/Applications/Docker.app/Contents/Resources/bin/docker",
                                   "/usr/local/bin/docker", "/opt/homebrew/bin/docker"}));
  EXPECT_EQ(mac.data_folder_below_home, "Library/Application Support/Ruvo");
}

// The build takes the Linux candidates from the list the scripts read too: its paths, in order,
// without the comments around them.
TEST(PlatformProfiles, LinuxDockerCandidatesAreTheSharedList) {
  std::ifstream list(fs::path(build::kBuildSourceDir) / "linux/docker-candidates");
  ASSERT_TRUE(list);
  std::vector<fs::path> listed;
  for (std::string line; std::getline(list, line);) {
    if (line.starts_with("/")) listed.emplace_back(line);
  }
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(linux_profile().docker_candidates, listed);
}

}  // namespace
}  // namespace ruvo
