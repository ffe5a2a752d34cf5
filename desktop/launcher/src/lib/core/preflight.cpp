#include "core/preflight.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/child_process.hpp"
#include "core/paths.hpp"
#include "core/script_runner.hpp"

namespace ruvo {
namespace {

bool docker_engine_running(const PlatformProfile& profile) {
  const auto docker = resolve_docker_bin(profile);
  if (!docker) return false;

  Environment environment = Environment::current();
  environment.set("PATH", enriched_path(profile));
  ChildCommand command;
  command.argv = {docker->string(), "info"};
  command.environment = std::move(environment);
  // `info` can print a lot while the engine starts; only its exit status matters.
  command.output = ChildOutput::kDrain;
  auto ran = run_child(command);
  return ran && ran->status.success();
}

}  // namespace

Result<std::string> preflight(const PlatformProfile& profile, ScriptObserver* observer) {
  if (auto root = find_repo_root(profile)) {
    return run_script_at(profile, *root, {"preflight"}, observer);
  }

  std::error_code ec;
  const bool docker_installed = resolve_docker_bin(profile).has_value() ||
                                std::filesystem::is_directory(profile.docker_desktop_app, ec);

  // nlohmann's default object keeps its keys sorted by bytes, which is the record's key order.
  nlohmann::json record = {
      {"api_up", false},
      {"can_start", false},
      {"docker_installed", docker_installed},
      {"docker_running", docker_engine_running(profile)},
      {"env_file_exists", false},
      {"google_oauth_configured", false},
      {"install_missing", true},
      {"openai_key_set", false},
      {"ready", false},
      {"repo_root", ""},
  };
  return record.dump();
}

}  // namespace ruvo
