#include "core/stack_commands.hpp"

#include "build_config.hpp"
#include "core/child_process.hpp"
#include "core/paths.hpp"
#include "core/port_holder.hpp"
#include "core/readiness_probe.hpp"
#include "core/runtime_install.hpp"
#include "core/script_runner.hpp"
#include "core/system_opener.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace {

// The service manager's exit status for a unit it does not know: that engine is not installed.
constexpr int kUnitNotInstalled = 5;

// The engine's words for a published port that another listener holds: Docker's user-space proxy
// ("bind: address already in use") and its port allocator ("port is already allocated").
bool names_taken_port(std::string_view text) {
  return text.find("address already in use") != std::string_view::npos ||
         text.find("port is already allocated") != std::string_view::npos;
}

}  // namespace

Result<std::string> run_in_repo(const PlatformProfile& profile, std::vector<std::string> args,
                                ScriptObserver* observer) {
  RUVO_TRY(root, find_repo_root(profile));
  return run_script_at(profile, *root, args, observer);
}

Result<std::string> stack_start(const PlatformProfile& profile, const AppHandle& app,
                                ScriptObserver* observer) {
  RUVO_TRY(installed, ensure_install(profile, app, observer));

  // A failed bootstrap is not fatal here: `start` reports whatever is still missing.
  if (auto root = find_repo_root(profile)) {
    (void)run_script_at(profile, *root, {"bootstrap"}, observer);
  }
  auto started = run_in_repo(profile, {"start"}, observer);
  // A failed start took its own containers down, so whoever still listens on the local UI's port
  // is what kept the stack from publishing it. The engine cannot name it; the launcher can.
  if (!started && names_taken_port(started.error())) {
    if (auto holder = find_port_holder(kLocalUiProbePort, ListenScope::kIpv4Loopback)) {
      return fail(port_in_use_message(kLocalUiProbePort, holder) + "\n\n" + started.error());
    }
  }
  return started;
}

Result<std::string> set_openai_key(const PlatformProfile& profile, std::string_view key,
                                   ScriptObserver* observer) {
  const std::string_view trimmed = trim_unicode_white_space(key);
  if (trimmed.empty()) return fail("API key is required");
  return run_in_repo(profile, {"set-openai-key", std::string(trimmed)}, observer);
}

Result<std::string> set_google_oauth(const PlatformProfile& profile, std::string_view client_id,
                                     std::string_view client_secret, ScriptObserver* observer) {
  const std::string_view id = trim_unicode_white_space(client_id);
  const std::string_view secret = trim_unicode_white_space(client_secret);
  if (id.empty() || secret.empty()) return fail("Google Client ID and Secret are required");
  return run_in_repo(profile, {"set-google-oauth", std::string(id), std::string(secret)}, observer);
}

Result<std::string> set_mcp_public_url(const PlatformProfile& profile, std::string_view url,
                                       ScriptObserver* observer) {
  const std::string_view trimmed = trim_unicode_white_space(url);
  if (trimmed.empty()) {
    return fail("Paste an https:// tunnel origin, or \"clear\" to reset to localhost.");
  }
  return run_in_repo(profile, {"set-mcp-public-url", std::string(trimmed)}, observer);
}

Result<std::string> start_listed_engine(const PlatformProfile& profile) {
  Environment environment = Environment::current();
  environment.set("PATH", enriched_path(profile));
  // The first refusal, kept while the engines after it are tried: a machine without a user
  // service manager still starts its system engine.
  std::optional<std::string> refusal;
  for (const EngineService& engine : profile.docker_engines) {
    ChildCommand command;
    command.argv = engine.start_command(profile.service_manager);
    command.environment = environment;
    auto ran = run_child(command);
    if (!ran) {
      return fail("Docker could not be started, as " + profile.service_manager +
                  " is missing here: start your engine in a terminal (for Docker Engine, "
                  "\u201csudo dockerd\u201d), then click Check again.");
    }
    if (ran->status.success()) return "Starting " + engine.name + "\u2026";
    if (ran->status.signaled || ran->status.code != kUnitNotInstalled) {
      if (!refusal) {
        refusal = engine.name + " could not be started: run \u201c" + engine.typed_start_command() +
                  "\u201d in a terminal, then click Check again.";
      }
    }
  }
  if (refusal) return fail(*refusal);
  return fail(
      "No Docker engine is installed: install Docker Engine with \u201csudo apt install "
      "docker.io\u201d, "
      "then click Check again.");
}

Result<std::string> open_docker(const PlatformProfile& profile, ScriptObserver* observer) {
  if (auto root = find_repo_root(profile)) {
    return run_script_at(profile, *root, {"open-docker"}, observer);
  }
  if (!profile.docker_engines.empty()) return start_listed_engine(profile);

  ChildCommand command;
  command.argv = profile.start_docker_desktop;
  command.output = ChildOutput::kInherit;
  RUVO_TRY(ran, run_child(command));
  if (ran->status.success()) return std::string("Opening Docker Desktop\u2026");

  // Docker Desktop is most likely not installed: send the user to its download page instead.
  (void)open_system_url(profile, build::kDockerDownload);
  return std::string("Opened Docker Desktop download page.");
}

}  // namespace ruvo
