/*
 * Builds the tables of paths and commands that differ between macOS and Linux, and picks one of
 * them at compile time. Both platform functions are compiled in every build, so either table can
 * be had on either system; only the choice in host_profile depends on the target. Each call
 * returns a fresh value, so a caller may alter its copy without touching another's.
 */
#include "core/platform_profile.hpp"

#include "build_config.hpp"

namespace ruvo {
namespace {

std::vector<std::string> common_fixed_path_dirs() {
  // Order decides which docker a PATH search finds first: Docker Desktop's own comes before one in
  // /usr/local/bin. Linux shares the list, as a search passes over directories that don't exist.
  return {"/Applications/Docker.app/Contents/Resources/bin",
          "/usr/local/bin",
          "/opt/homebrew/bin",
          "/usr/bin",
          "/bin",
          "/usr/sbin",
          "/sbin"};
}

// The runtime pack's list as it was built in. A unit test holds it to its format, so the empty
// answer for a malformed one is never shipped.
std::vector<EngineService> listed_linux_engines() {
  auto engines = parse_engine_list(build::kLinuxDockerEngines);
  return engines ? std::move(engines).value() : std::vector<EngineService>{};
}

}  // namespace

PlatformProfile macos_profile() {
  // Designated initializers must follow the order in which the struct declares its fields.
  return PlatformProfile{
      .system_opener = {"/usr/bin/open"},
      .start_docker_desktop = {"/usr/bin/open", "-a", "Docker"},
      .docker_engines = {},
      .service_manager = {},
      .docker_desktop_app = "/Applications/Docker.app",
      .docker_candidates = {"/Applications/Docker.app/Contents/Resources/bin/docker",
                            "/usr/local/bin/docker", "/opt/homebrew/bin/docker"},
      .fixed_path_dirs = common_fixed_path_dirs(),
      .data_folder_below_home = "Library/Application Support/Ruvo",
      .data_home_variable = {},
      .data_folder_in_data_home = {},
      .build_source_dir = build::kBuildSourceDir,
  };
}

PlatformProfile linux_profile() {
  return PlatformProfile{
      .system_opener = {"xdg-open"},
      .start_docker_desktop = {"systemctl", "--user", "start", "docker-desktop"},
      .docker_engines = listed_linux_engines(),
      .service_manager = "systemctl",
      .docker_desktop_app = "/opt/docker-desktop",
      .docker_candidates = {std::begin(build::kLinuxDockerCandidates),
                            std::end(build::kLinuxDockerCandidates)},
      .fixed_path_dirs = common_fixed_path_dirs(),
      .data_folder_below_home = ".local/share/Ruvo",
      .data_home_variable = "XDG_DATA_HOME",
      .data_folder_in_data_home = "Ruvo",
      .build_source_dir = build::kBuildSourceDir,
  };
}

PlatformProfile host_profile() {
#if defined(__APPLE__)
  return macos_profile();
#else
  // Any target that isn't Apple's gets the Linux profile.
  return linux_profile();
#endif
}

}  // namespace ruvo
