#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/engine_list.hpp"

namespace ruvo {

// Every fixed location of the machine the launcher runs on. Operations take the profile instead of
// spelling paths out, so the same core serves macOS, Linux and tests pointing into temp folders.
struct PlatformProfile {
  // Program and leading arguments that open an address in the system browser; the address is
  // appended as the last argument.
  std::vector<std::string> system_opener;
  // Program and arguments that start Docker Desktop, where the machine has no engine list.
  std::vector<std::string> start_docker_desktop;
  // The container engines this machine may run, in the order "Start Docker Desktop" tries them
  // (empty on macOS, where Docker Desktop is the engine).
  std::vector<EngineService> docker_engines;
  // The program that starts them (found through the PATH children get).
  std::string service_manager;
  // Docker Desktop's application directory.
  std::filesystem::path docker_desktop_app;
  // Where the docker executable is looked for, in order.
  std::vector<std::filesystem::path> docker_candidates;
  // Directories that always lead the PATH given to child processes, in order.
  std::vector<std::string> fixed_path_dirs;
  // The data folder below HOME when neither RUVO_LOCAL_DATA nor the data-home variable names one.
  std::filesystem::path data_folder_below_home;
  // The variable that moves the user's data home (XDG_DATA_HOME on Linux; empty where the platform
  // has none). It counts only when it holds an absolute path, as the XDG base directories ask;
  // the data folder is then `data_folder_in_data_home` inside it.
  std::string data_home_variable;
  std::filesystem::path data_folder_in_data_home;
  // The desktop application's source directory on the build machine (may not exist).
  std::filesystem::path build_source_dir;
};

PlatformProfile macos_profile();
PlatformProfile linux_profile();
// The profile of the machine this build runs on.
PlatformProfile host_profile();

}  // namespace ruvo
