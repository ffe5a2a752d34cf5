#pragma once

// Fixtures shared by the runtime control tests: real temporary folders, scripts written on the
// spot, environment variables restored afterwards, and a profile that points into the folder.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/platform_profile.hpp"

namespace ruvo::runtime_testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ruvo-runtime-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

inline void write_file(const fs::path& path, std::string_view content,
                       fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, mode, fs::perm_options::replace);
}

inline void write_executable(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/bash\n" + std::string(body) + "\n", fs::perms(0755));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// Whether `pid` names a process that still runs, as /proc sees it: one that has exited but waits to
// be reaped (state Z) is not.
inline bool process_alive(pid_t pid) {
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
  const char state = stat[name_end + 2];
  return state != 'Z' && state != 'X';
}

// Whether every one of `pids` has stopped running, looking again for a while: a process sent
// SIGKILL is gone only once the system has run its exit.
inline bool all_ended(const std::vector<pid_t>& pids) {
  for (int look = 0; look < 1000; ++look) {
    bool any_alive = false;
    for (pid_t pid : pids) any_alive = any_alive || process_alive(pid);
    if (!any_alive) return true;
    ::usleep(10'000);
  }
  return false;
}

// The process ids a test's script wrote to `file`, one a line, once it holds `count` of them.
inline std::vector<pid_t> wait_for_pids(const fs::path& file, std::size_t count) {
  std::vector<pid_t> pids;
  for (int look = 0; look < 1000 && pids.size() < count; ++look) {
    pids.clear();
    for (const std::string& line : read_lines(file)) {
      if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
    }
    if (pids.size() < count) ::usleep(10'000);
  }
  return pids;
}

// The shell's resource directory, as a test wants it.
class FakeAppHandle : public AppHandle {
 public:
  explicit FakeAppHandle(std::optional<fs::path> resources) : resources_(std::move(resources)) {}
  Result<fs::path> resource_dir() const override {
    if (!resources_) return fail("no resource directory");
    return *resources_;
  }
  std::shared_ptr<WindowRequests> find_window(std::string_view) override { return nullptr; }

 private:
  std::optional<fs::path> resources_;
};

// A temporary machine: its own data folder (RUVO_LOCAL_DATA), no RUVO_LOCAL_REPO, and a profile
// whose every fixed location lies inside the folder, with nothing there until the test puts it.
class RuntimeFixture : public ::testing::Test {
 protected:
  RuntimeFixture()
      : data_env_("RUVO_LOCAL_DATA", (temp_.path() / "data").string()),
        repo_env_("RUVO_LOCAL_REPO", std::nullopt),
        docker_bin_env_("DOCKER_BIN", std::nullopt) {
    profile_.system_opener = {(root() / "machine/opener").string()};
    profile_.start_docker_desktop = {(root() / "machine/start-docker").string()};
    profile_.docker_desktop_app = root() / "machine/Docker.app";
    profile_.docker_candidates = {root() / "machine/app-bin/docker",
                                  root() / "machine/local-bin/docker"};
    profile_.fixed_path_dirs = {"/usr/local/bin", "/usr/bin", "/bin"};
    profile_.data_folder_below_home = "Library/Application Support/Ruvo";
    profile_.build_source_dir = root() / "no-checkout/desktop/launcher";
  }

  const fs::path& root() const { return temp_.path(); }
  fs::path data() const { return root() / "data"; }
  fs::path app() const { return data() / "app"; }
  fs::path calls_log() const { return root() / "calls.log"; }

  // A control script under `repo` that logs every call as one line of its arguments, then runs
  // `body` (with the arguments still in $1…).
  void write_control_script(const fs::path& repo, std::string_view body = "") {
    write_file(repo / "local/scripts/ruvo-local.sh",
               "echo \"$*\" >> '" + calls_log().string() + "'\n" + std::string(body) + "\n");
  }

  std::vector<std::string> calls() const { return read_lines(calls_log()); }

  TempDir temp_;
  ScopedEnv data_env_;
  ScopedEnv repo_env_;
  ScopedEnv docker_bin_env_;
  PlatformProfile profile_;
};

}  // namespace ruvo::runtime_testing
