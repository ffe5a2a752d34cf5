// Prints, as one JSON object, the error texts the backend hands the launcher page where the page
// picks an install failure's title by matching them. Each comes from the real operation in a
// scratch folder, not from a copy of its wording: tests/page/backend-texts.test.mjs feeds them to
// the page, so rewording a message shows up as a failed test instead of changed advice.
//
// usage: backend_texts RUNTIME_PACK_ROOT FAKE_DOCKER
//   RUNTIME_PACK_ROOT  a checkout's runtime pack (holding local/scripts/ruvo-local.sh)
//   FAKE_DOCKER        tests/support/fake-docker, for an engine that is down

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "core/platform_profile.hpp"
#include "core/port_holder.hpp"
#include "core/result.hpp"
#include "core/runtime_install.hpp"
#include "core/stack_commands.hpp"
#include "core/system_error.hpp"

namespace fs = std::filesystem;
using namespace ruvo;

namespace {

class NoBundle : public AppHandle {
 public:
  explicit NoBundle(fs::path dir) : dir_(std::move(dir)) {}
  Result<fs::path> resource_dir() const override { return dir_; }
  std::shared_ptr<WindowRequests> find_window(std::string_view) override { return nullptr; }

 private:
  fs::path dir_;
};

template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: backend_texts RUNTIME_PACK_ROOT FAKE_DOCKER\n";
    return 2;
  }
  const fs::path pack_root = fs::absolute(argv[1]);
  const fs::path fake_docker = fs::absolute(argv[2]);
  std::string pattern = (fs::temp_directory_path() / "ruvo-backend-texts-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "mkdtemp: " << system_error_text(errno) << "\n";
    return 1;
  }
  const fs::path scratch = pattern;

  // A machine with no bundle, no install and no checkout, whose only docker candidate is whatever
  // stands at `docker`.
  PlatformProfile profile;
  profile.system_opener = {"true"};
  profile.start_docker_desktop = {"false"};
  profile.docker_desktop_app = scratch / "Docker.app";
  profile.docker_candidates = {scratch / "docker"};
  profile.data_folder_below_home = "data";
  profile.build_source_dir = scratch / "no-checkout";
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("RUVO_LOCAL_DATA", (scratch / "data").c_str(), 1);
  ::setenv("RUVO_FAKE_DOCKER_STATE", (scratch / "engine").c_str(), 1);
  ::unsetenv("RUVO_LOCAL_REPO");
  ::unsetenv("DOCKER_BIN");
  const NoBundle app(scratch / "no-resources");

  nlohmann::json texts;
  texts["runtime_pack_missing"] = error_of(ensure_install(profile, app));
  texts["install_missing"] = error_of(run_in_repo(profile, {"status"}));

  // The checkout's control script, with a docker that is there but cannot run…
  ::setenv("RUVO_LOCAL_REPO", pack_root.c_str(), 1);
  std::ofstream(scratch / "docker") << "not a program\n";
  ::chmod((scratch / "docker").c_str(), 0644);
  texts["docker_missing"] = error_of(stack_start(profile, app));

  // …and with one whose engine is down.
  fs::remove(scratch / "docker");
  fs::create_symlink(fake_docker, scratch / "docker");
  fs::create_directories(scratch / "engine");
  std::ofstream(scratch / "engine" / "down");
  texts["docker_down"] = error_of(stack_start(profile, app));

  // What a start refused for a taken port leads with, for a holder the launcher can see and for
  // one it cannot.
  texts["port_in_use"] = port_in_use_message(3000, PortHolder{.pid = 4242, .name = "node"});
  texts["port_in_use_unseen"] = port_in_use_message(3000, PortHolder{});

  // What any file operation of the install reports when the disk is full.
  texts["no_space"] = system_error_text(ENOSPC);
  texts["disk_quota"] = system_error_text(EDQUOT);

  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  std::cout << texts.dump(2) << "\n";
  return 0;
}
