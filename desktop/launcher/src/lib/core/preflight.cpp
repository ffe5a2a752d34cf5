#include "core/preflight.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/child_process.hpp"
#include "core/docker_engine.hpp"
#include "core/paths.hpp"
#include "core/script_runner.hpp"

namespace ruvo {
namespace {

// An engine that refuses this user runs all the same, as the control script also answers: the user
// goes on to the step whose failure names the cause and its fix.
bool docker_engine_running(const PlatformProfile& profile) {
  const auto docker = resolve_docker_bin(profile);
  if (!docker) return false;

  Environment environment = Environment::current();
  environment.set("PATH", enriched_path(profile));
  use_docker_engine(environment, profile);
  ChildCommand command;
  command.argv = {docker->string(), "info"};
  command.environment = std::move(environment);
  command.output = ChildOutput::kCapture;
  auto ran = run_child(command);
  if (!ran) return false;
  // Clients differ in the stream that carries info's complaint.
  constexpr std::string_view kRefused = "permission denied";
  return ran->status.success() || ran->err.find(kRefused) != std::string::npos ||
         ran->out.find(kRefused) != std::string::npos;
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
