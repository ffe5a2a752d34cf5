/*
 * Checks how the list of Docker engines is parsed and how find_docker_engine picks one of them.
 * DOCKER_HOST comes first, then the docker client's context, then the listed sockets in their
 * order, and last the default socket when none exists. The fixture points HOME, the runtime folder
 * and the system socket into the test's folder, so each test steers the choice by creating
 * sockets, context files and variables. The last test follows the choice into the environment of
 * the control script.
 */
#include "core/docker_engine.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "build_config.hpp"
#include "core/engine_list.hpp"
#include "core/script_runner.hpp"
#include "core/unique_fd.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

using runtime_testing::read_file;
using runtime_testing::RuntimeFixture;
using runtime_testing::ScopedEnv;
using runtime_testing::write_file;
namespace fs = std::filesystem;

TEST(EngineList, TheRuntimePacksListIsTheLinuxProfiles) {
  auto listed = parse_engine_list(build::kLinuxDockerEngines);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> kinds;
  for (const EngineService& engine : *listed) kinds.push_back(engine.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"desktop", "rootless", "system", "podman"}));
  EXPECT_EQ(linux_profile().docker_engines.size(), listed->size());
  EXPECT_TRUE(macos_profile().docker_engines.empty());

  // Third in the list but first in the socket order: the two orders are independent. A system
  // service is started without --user, and the command shown for typing gets sudo in front;
  // podman, a user service, is the other way round.
  const EngineService& system = (*listed)[2];
  EXPECT_EQ(system.name, "Docker Engine");
  EXPECT_EQ(system.socket_order, 1u);
  EXPECT_EQ(system.start_command("systemctl"),
            (std::vector<std::string>{"systemctl", "start", "docker.service"}));
  EXPECT_EQ(system.typed_start_command(), "sudo systemctl start docker.service");
  const EngineService& podman = (*listed)[3];
  EXPECT_EQ(podman.start_command("systemctl"),
            (std::vector<std::string>{"systemctl", "--user", "start", "podman.socket"}));
  EXPECT_EQ(podman.typed_start_command(), "systemctl --user start podman.socket");
  // Docker Desktop has no place in the socket order, so it is not among the sockets tried in turn.
  EXPECT_EQ((*listed)[0].socket_order, std::nullopt);
}

TEST(EngineList, RefusesALineThatIsNotAnEngine) {
  // The first line has five fields and lacks the name, the second has a word where the order
  // number belongs, and the third has a scope that is neither user nor system.
  for (const char* line : {"podman 3 user podman.socket /run/p.sock", "x one user u /s Name",
                           "x 1 everyone u /s Name"}) {
    // The comment and the blank line are skipped but still counted, which makes the bad line
    // number 3.
    auto parsed = parse_engine_list(std::string("# comment\n\n") + line + "\n");
    ASSERT_FALSE(parsed) << line;
    EXPECT_EQ(parsed.error(), std::string("engine list, line 3: ") + line);
  }
}

// A socket file nobody listens on: what an engine leaves while it is stopped looks the same.
void make_socket(const fs::path& path) {
  // bind creates the socket file but not the folders above it.
  fs::create_directories(path.parent_path());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because strcpy also writes the terminating zero into the fixed-size sun_path.
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  // Closing a Unix socket does not remove its file, so the path stays behind after this function.
  // bind fails on a path that exists, so a test can make each socket only once.
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

// Gives every test the Linux engine list and an environment in which no engine is named yet.
class DockerEngineChoice : public RuntimeFixture {
 protected:
  // The three DOCKER_ variables are unset so that the settings of the machine running the tests
  // cannot decide the outcome.
  DockerEngineChoice()
      : home_("HOME", (root() / "home").string()),
        runtime_dir_("XDG_RUNTIME_DIR", (root() / "run").string()),
        docker_host_("DOCKER_HOST", std::nullopt),
        docker_context_("DOCKER_CONTEXT", std::nullopt),
        docker_config_("DOCKER_CONFIG", std::nullopt) {
    profile_.docker_engines = linux_profile().docker_engines;
    // The system socket moved into the test's folder; the others are below HOME and the runtime
    // folder already.
    for (EngineService& engine : profile_.docker_engines) {
      if (engine.kind == "system") engine.socket = (root() / "var/run/docker.sock").string();
    }
  }

  // Chooses afresh on each call, so a test can change a file or a variable and ask again.
  std::optional<DockerEngine> chosen() const { return find_docker_engine(profile_); }

  // Writes a context as the docker client stores it. The folder name is not a real digest, so the
  // context has to be found by the Name inside the file. Both arguments go into the JSON unescaped
  // and must not contain quotes or backslashes.
  void write_context(const std::string& name, const std::string& host) {
    write_file(root() / "home/.docker/contexts/meta" / ("digest-of-" + name) / "meta.json",
               R"({"Name":")" + name + R"(","Metadata":{},"Endpoints":{"docker":{"Host":")" + host +
                   R"(","SkipTLSVerify":false}}})");
  }

  ScopedEnv home_, runtime_dir_, docker_host_, docker_context_, docker_config_;
};

TEST_F(DockerEngineChoice, WithoutAnyNamedEngineTheSocketsAreTriedInTheirOrder) {
  const std::string system = "unix://" + (root() / "var/run/docker.sock").string();
  const std::string rootless = "unix://" + (root() / "run/docker.sock").string();
  const std::string podman = "unix://" + (root() / "run/podman/podman.sock").string();

  // No socket exists yet, so the first in the order is named anyway, and chosen_by tells this
  // apart from a socket that was found.
  auto engine = chosen();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->host, system);
  EXPECT_EQ(engine->name, "Docker Engine");
  EXPECT_EQ(engine->chosen_by, "the default socket");

  // The sockets appear from last place to first, podman, rootless, system, so each new one must
  // win over those already there.
  make_socket(root() / "run/podman/podman.sock");
  EXPECT_EQ(chosen()->host, podman);
  EXPECT_EQ(chosen()->name, "Podman");
  EXPECT_EQ(chosen()->chosen_by, "its socket");

  make_socket(root() / "run/docker.sock");
  EXPECT_EQ(chosen()->host, rootless);
  EXPECT_EQ(chosen()->name, "rootless Docker");

  make_socket(root() / "var/run/docker.sock");
  EXPECT_EQ(chosen()->host, system);
  EXPECT_EQ(chosen()->chosen_by, "its socket");
}

TEST_F(DockerEngineChoice, DockerHostThenTheClientsContextComeFirst) {
  make_socket(root() / "var/run/docker.sock");
  // This context's host is Docker Desktop's own socket, and the address is what gives the engine
  // its name. The address of "remote" matches no listed engine, which leaves the general name "a
  // Docker engine".
  write_context("desktop-linux",
                "unix://" + (root() / "home/.docker/desktop/docker.sock").string());
  write_context("remote", "tcp://192.0.2.7:2376");
  write_file(root() / "home/.docker/config.json",
             R"({"auths":{},"currentContext":"desktop-linux"})");

  EXPECT_EQ(chosen()->name, "Docker Desktop");
  EXPECT_EQ(chosen()->chosen_by, "the docker context \u201cdesktop-linux\u201d");
  {
    // The variable outranks currentContext in config.json, which still says desktop-linux.
    ScopedEnv context("DOCKER_CONTEXT", "remote");
    EXPECT_EQ(chosen()->host, "tcp://192.0.2.7:2376");
    EXPECT_EQ(chosen()->name, "a Docker engine");
  }
  {
    // "default" is the client's built-in name for using no stored context, so the sockets decide.
    ScopedEnv context("DOCKER_CONTEXT", "default");
    EXPECT_EQ(chosen()->chosen_by, "its socket");
  }
  {
    // A context the client no longer has leaves the choice to the sockets.
    ScopedEnv context("DOCKER_CONTEXT", "gone");
    EXPECT_EQ(chosen()->chosen_by, "its socket");
  }
  {
    // No file exists at this path: DOCKER_HOST is taken as given, and only the name is looked up
    // in the list.
    ScopedEnv host("DOCKER_HOST", "unix://" + (root() / "run/podman/podman.sock").string());
    EXPECT_EQ(chosen()->name, "Podman");
    EXPECT_EQ(chosen()->chosen_by, "DOCKER_HOST");
  }
  {
    // The client's configuration moved elsewhere, without a current context.
    ScopedEnv config("DOCKER_CONFIG", (root() / "other-config").string());
    EXPECT_EQ(chosen()->chosen_by, "its socket");
  }
}

TEST_F(DockerEngineChoice, WithoutListedEnginesTheClientChoosesItself) {
  // An empty list switches off the search through sockets, but DOCKER_HOST is still honoured.
  profile_.docker_engines.clear();
  EXPECT_EQ(chosen(), std::nullopt);
  ScopedEnv host("DOCKER_HOST", "tcp://192.0.2.7:2375");
  EXPECT_EQ(chosen()->host, "tcp://192.0.2.7:2375");
}

TEST_F(DockerEngineChoice, TheControlScriptIsHandedTheSameEngine) {
  // Only the rootless socket exists. It differs from the default, the system one, so falling back
  // to the default would fail this test.
  make_socket(root() / "run/docker.sock");
  // The script prints the DOCKER_HOST it was started with, without a newline, so the answer can be
  // compared whole.
  write_control_script(root() / "repo", "printf '%s' \"$DOCKER_HOST\"");
  auto answer = run_script_at(profile_, root() / "repo", {"status"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "unix://" + (root() / "run/docker.sock").string());
}

}  // namespace
}  // namespace ruvo
