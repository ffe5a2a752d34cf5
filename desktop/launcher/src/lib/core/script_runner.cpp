/*
 * Runs the control script of a repo root under bash and turns its captured output into a Result.
 * The inner function builds the environment and command, runs the child and picks the text to
 * return; the outer one wraps it and reports the outcome to the observer. Arguments after the
 * subcommand count as secret: they are masked in what the observer gets, while the caller receives
 * the text unmasked.
 */
#include "core/script_runner.hpp"

#include <system_error>

#include "core/child_process.hpp"
#include "core/docker_engine.hpp"
#include "core/paths.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArgumentMask = "[hidden]";

Result<std::string> run_script(const PlatformProfile& profile, const fs::path& repo_root,
                               const std::vector<std::string>& args, ScriptObserver* observer) {
  const fs::path script = repo_root / kControlScriptRelativePath;
  std::error_code ec;
  // A check that fails with an error also gives false, so it too is reported as a missing script.
  if (!fs::exists(script, ec)) return fail("Missing " + script.string());

  Environment environment = Environment::current();
  // The child starts in the repo root, so a relative path handed to it would be read from there
  // rather than from where the launcher meant it; hand over the same place in absolute form.
  environment.set("RUVO_LOCAL_DATA", as_seen_by_launcher(data_root(profile)).string());
  environment.set("RUVO_LOCAL_REPO", as_seen_by_launcher(repo_root).string());
  environment.set("PATH", enriched_path(profile));
  if (auto docker = resolve_docker_bin(profile)) environment.set("DOCKER_BIN", docker->string());
  use_docker_engine(environment, profile);

  ChildCommand command;
  command.argv.reserve(args.size() + 2);
  command.argv.push_back("bash");
  command.argv.push_back(as_seen_by_launcher(script).string());
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.environment = std::move(environment);
  command.working_dir = repo_root;
  command.output = ChildOutput::kCapture;
  // This callback passes bytes on unmasked, and a script may echo its arguments, so output is
  // streamed only when the subcommand stands alone.
  if (observer != nullptr && args.size() == 1) {
    command.on_output = [observer, subcommand = args.front()](OutputStream stream,
                                                              std::string_view bytes) {
      observer->output(subcommand, stream, bytes);
    };
  }

  auto ran = run_child(command);
  if (!ran) return fail("Failed to run ruvo-local.sh: " + ran.error());

  std::string out = decode_utf8_lossy(ran->out);
  std::string err = decode_utf8_lossy(ran->err);
  // Success prefers standard output and failure prefers standard error; each falls back to the
  // other stream when its own is empty.
  if (ran->status.success()) return out.empty() ? std::move(err) : std::move(out);
  return fail(err.empty() ? std::move(out) : std::move(err));
}

}  // namespace

// Starts at index 1 because args[0] is the subcommand, which stays readable: with {"login",
// "1234"}, "login 1234" becomes "login [hidden]".
std::string mask_script_arguments(std::string text, const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& secret = args[i];
    // An empty string matches at every position, so it would insert masks without end.
    if (secret.empty()) continue;
    // The search resumes after the inserted mask; otherwise an argument such as "hidden" would
    // match inside it forever.
    for (auto at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kArgumentMask.size())) {
      text.replace(at, secret.size(), kArgumentMask);
    }
  }
  return text;
}

Result<std::string> run_script_at(const PlatformProfile& profile, const fs::path& repo_root,
                                  const std::vector<std::string>& args, ScriptObserver* observer) {
  auto result = run_script(profile, repo_root, args, observer);
  // Failures before the child starts, such as a missing script, are reported here too.
  if (observer != nullptr && !args.empty()) {
    if (args.size() == 1) {
      observer->finished(args.front(), result);
    } else if (result) {
      observer->finished(args.front(), mask_script_arguments(*result, args));
    } else {
      observer->finished(args.front(), fail(mask_script_arguments(result.error(), args)));
    }
  }
  return result;
}

}  // namespace ruvo
