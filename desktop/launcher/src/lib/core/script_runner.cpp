#include "core/script_runner.hpp"

#include <system_error>

#include "core/child_process.hpp"
#include "core/paths.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace fs = std::filesystem;

Result<std::string> run_script_at(const PlatformProfile& profile, const fs::path& repo_root,
                                  const std::vector<std::string>& args) {
  const fs::path script = repo_root / kControlScriptRelativePath;
  std::error_code ec;
  if (!fs::exists(script, ec)) return fail("Missing " + script.string());

  Environment environment = Environment::current();
  // The child starts in the repo root, so a relative path handed to it would be read from there
  // rather than from where the launcher meant it; hand over the same place in absolute form.
  environment.set("RUVO_LOCAL_DATA", as_seen_by_launcher(data_root(profile)).string());
  environment.set("RUVO_LOCAL_REPO", as_seen_by_launcher(repo_root).string());
  environment.set("PATH", enriched_path(profile));
  if (auto docker = resolve_docker_bin(profile)) environment.set("DOCKER_BIN", docker->string());

  ChildCommand command;
  command.argv.reserve(args.size() + 2);
  command.argv.push_back("bash");
  command.argv.push_back(as_seen_by_launcher(script).string());
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.environment = std::move(environment);
  command.working_dir = repo_root;
  command.output = ChildOutput::kCapture;

  auto ran = run_child(command);
  if (!ran) return fail("Failed to run ruvo-local.sh: " + ran.error());

  std::string out = decode_utf8_lossy(ran->out);
  std::string err = decode_utf8_lossy(ran->err);
  if (ran->status.success()) return out.empty() ? std::move(err) : std::move(out);
  return fail(err.empty() ? std::move(out) : std::move(err));
}

}  // namespace ruvo
