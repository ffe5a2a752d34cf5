/*
 * Checks the JSON text that preflight returns: built by the launcher while no runtime is
 * installed, and taken from the control script once there is one. A fake docker in the temporary
 * machine folder plays the engine, with its exit status as the answer and a log of how it was
 * called. Whole strings are compared, so key order and spacing count too.
 */
#include "core/preflight.hpp"

#include <gtest/gtest.h>

#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

class Preflight : public RuntimeFixture {
 protected:
  fs::path docker_log() const { return root() / "docker.log"; }
  void write_fake_docker(int info_status) {
    // Logs its arguments and PATH, then writes 300000 bytes to each output stream. That is more
    // than a default Linux pipe holds (64 KiB), so a caller that waits without draining both would
    // hang.
    write_executable(root() / "machine/local-bin/docker",
                     "echo \"$* PATH=$PATH\" >> '" + docker_log().string() +
                         "'\nhead -c 300000 /dev/zero; head -c 300000 /dev/zero >&2\nexit " +
                         std::to_string(info_status));
  }
  static std::string record(bool installed, bool running) {
    return std::string(R"({"api_up":false,"can_start":false,"docker_installed":)") +
           (installed ? "true" : "false") + R"(,"docker_running":)" + (running ? "true" : "false") +
           R"(,"env_file_exists":false,"google_oauth_configured":false,"install_missing":true,)"
           R"("openai_key_set":false,"ready":false,"repo_root":""})";
  }
};

TEST_F(Preflight, WithoutRuntimeOrDockerEverythingIsFalseButInstallMissing) {
  EXPECT_EQ(preflight(profile_).value(), record(false, false));
}

TEST_F(Preflight, DockerAppAloneMeansInstalledButNotRunning) {
  fs::create_directories(profile_.docker_desktop_app);
  EXPECT_EQ(preflight(profile_).value(), record(true, false));
  EXPECT_FALSE(fs::exists(docker_log()));
}

TEST_F(Preflight, DockerInfoDecidesWhetherTheEngineRuns) {
  // The expected PATH below puts the standard folders first and then the launcher's own entries,
  // without repeating /usr/bin.
  ScopedEnv path("PATH", "/usr/bin:/launcher-only");
  write_fake_docker(0);
  EXPECT_EQ(preflight(profile_).value(), record(true, true));
  EXPECT_EQ(read_lines(docker_log()),
            (std::vector<std::string>{"info PATH=/usr/local/bin:/usr/bin:/bin:/launcher-only"}));

  write_fake_docker(1);
  EXPECT_EQ(preflight(profile_).value(), record(true, false));

  // Found but not startable.
  fs::permissions(root() / "machine/local-bin/docker", fs::perms(0644));
  EXPECT_EQ(preflight(profile_).value(), record(true, false));
}

TEST_F(Preflight, InstalledRuntimeAnswersForItself) {
  const std::string script_json = R"({ "ready": true, "repo_root": "/somewhere" })";
  // The spaces inside this JSON differ from the launcher's own record, so an exact match shows the
  // script's output is passed on untouched.
  write_control_script(app(), "[ \"$1\" = preflight ] && printf '%s\\n' '" + script_json + "'");
  EXPECT_EQ(preflight(profile_).value(), script_json + "\n");

  write_control_script(app(), "echo 'env=missing' >&2; exit 1");
  EXPECT_EQ(preflight(profile_).error(), "env=missing\n");
}

}  // namespace
}  // namespace ruvo
