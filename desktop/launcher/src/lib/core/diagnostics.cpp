/*
 * Gathers a plain-text report on the launcher's surroundings and saves it to a file.
 * `write_diagnostics` settles the target path, lets `diagnostics_report` collect the content, then
 * puts the finished text in place. The report is built from top to bottom on the calling thread,
 * asking docker, the port holders and the control script in turn. A query that fails leaves its
 * reason in the text and the report goes on; only trouble with the path, the folder or the write
 * comes back as an error.
 */
#include "core/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "build_config.hpp"
#include "core/child_process.hpp"
#include "core/docker_engine.hpp"
#include "core/paths.hpp"
#include "core/port_holder.hpp"
#include "core/preflight.hpp"
#include "core/readiness_probe.hpp"
#include "core/safe_files.hpp"
#include "core/script_runner.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace fs = std::filesystem;

namespace {

// How long one query of docker may take before the report says it did not answer.
constexpr std::chrono::seconds kDockerQueryLimit{10};

// `strftime` returns 0 when the result does not fit the buffer, so a format that needs more than
// 63 characters gives an empty string.
std::string local_time(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

std::string platform_line() {
  std::string text;
  utsname system{};
  if (::uname(&system) == 0) {
    text = std::string(system.sysname) + " " + system.release + " " + system.machine;
  } else {
    text = "unknown system";
  }
  // A macOS build would name the release through `sw_vers -productVersion` instead.
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string name = line.substr(12);
    // The size check keeps a lone quote, which is both first and last character, from counting as
    // a quoted pair. Unquoted names are taken as they stand.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    text += " (" + name + ")";
  }
  return text;
}

// One line of a program's answer: its first line on success, or what went wrong.
std::string query(const PlatformProfile& profile, std::vector<std::string> argv) {
  // The child gets a copy of this process's environment with the search path and docker engine
  // adjusted for the profile; the launcher's own environment stays as it was.
  Environment environment = Environment::current();
  environment.set("PATH", enriched_path(profile));
  use_docker_engine(environment, profile);
  ChildCommand command;
  command.argv = std::move(argv);
  command.environment = std::move(environment);
  command.time_limit = kDockerQueryLimit;
  auto ran = run_child(command);
  // Every result that is not a real answer is put in parentheses, here and below.
  // `compose_flavour` tells answers from failures by that first character, so a new message must
  // keep to it.
  if (!ran) return "(could not run: " + ran.error() + ")";
  if (ran->timed_out)
    return "(no answer within " + std::to_string(kDockerQueryLimit.count()) + " s)";
  // Standard error is used only when the program failed and wrote something there. Without a line
  // break, `find` gives `npos` and the whole text counts as the first line.
  const std::string& chosen = ran->status.success() || ran->err.empty() ? ran->out : ran->err;
  std::string first = decode_utf8_lossy(chosen.substr(0, chosen.find('\n')));
  if (ran->status.success()) return first.empty() ? "(no output)" : first;
  return "(failed, " + describe_exit(ran->status) + (first.empty() ? "" : ": " + first) + ")";
}

// Tries the docker plugin first, then the standalone program, which is also tried when no docker
// executable was found. An answer of "2.1.0" from the plugin gives "docker compose 2.1.0". A
// successful run without output reads "(no output)" and therefore counts as not found.
std::string compose_flavour(const PlatformProfile& profile, const std::optional<fs::path>& docker) {
  if (docker) {
    const std::string plugin = query(profile, {docker->string(), "compose", "version", "--short"});
    if (!plugin.starts_with("(")) return "docker compose " + plugin;
  }
  const std::string standalone = query(profile, {"docker-compose", "version", "--short"});
  if (!standalone.starts_with("(")) return "docker-compose " + standalone;
  return "none found";
}

void section(std::ostringstream& out, std::string_view title) {
  out << "\n== " << title << " ==\n";
}

// Ends the text with a line break if it has none, so that whatever follows starts on its own line.
void block(std::ostringstream& out, std::string_view text) {
  out << text;
  if (text.empty() || text.back() != '\n') out << "\n";
}

// Empty answers and failures are spelled out, so a section is not left blank with the reader
// guessing why.
void script_answer(std::ostringstream& out, const Result<std::string>& answer) {
  if (answer) {
    block(out, answer->empty() ? "(empty answer)" : *answer);
  } else {
    block(out, "(failed) " + answer.error());
  }
}

}  // namespace

std::string diagnostics_report(const PlatformProfile& profile, const DiagnosticsInput& input) {
  std::ostringstream out;
  const auto now = std::chrono::system_clock::now();
  out << "Ruvo for Mac diagnostics\n";
  out << "Written: " << local_time(now, "%Y-%m-%d %H:%M:%S %z") << "\n";
  out << "Launcher version: " << build::kVersion << "\n";
  out << "Platform: " << platform_line() << "\n";
  out << "Data folder: " << data_root(profile).string() << "\n";
  const auto root = find_repo_root(profile);
  out << "Repo root: " << (root ? root->string() : "(none) " + root.error()) << "\n";

  const auto docker = resolve_docker_bin(profile);
  out << "Docker executable: " << (docker ? docker->string() : "(not found)") << "\n";
  // Client and server are asked in separate runs, each with its own limit, so two unanswered
  // queries hold the report up for about 20 seconds.
  if (docker) {
    out << "Docker client version: "
        << query(profile, {docker->string(), "version", "--format", "{{.Client.Version}}"}) << "\n";
    out << "Docker server version: "
        << query(profile, {docker->string(), "version", "--format", "{{.Server.Version}}"}) << "\n";
  }
  if (const auto engine = find_docker_engine(profile)) {
    out << "Docker engine: " << engine->name << " at " << engine->host << " (chosen by "
        << engine->chosen_by << ")\n";
  } else {
    out << "Docker engine: the docker client's own default\n";
  }
  out << "Compose: " << compose_flavour(profile, docker) << "\n";

  out << "Port " << kLocalUiProbePort
      << " on 127.0.0.1: " << (local_ui_port_open() ? "accepts connections" : "closed")
      << "; held by "
      << describe_port_holder(find_port_holder(kLocalUiProbePort, ListenScope::kIpv4Loopback))
      << "\n";
  out << "Port " << kLocalUiProbePort << " on [::1]: held by "
      << describe_port_holder(find_port_holder(kLocalUiProbePort, ListenScope::kIpv6Loopback))
      << "\n";

  section(out, "preflight");
  script_answer(out, preflight(profile));
  section(out, "status");
  // The status run needs the repo root to find its script. Preflight takes only the profile and
  // runs either way.
  if (root) {
    script_answer(out, run_script_at(profile, *root, {"status"}));
  } else {
    block(out, "(not run: no runtime)");
  }

  section(out, "Control script, latest run of each subcommand");
  // Unset and empty mean different things: unset says no launcher supplied any records, empty says
  // the launcher has run nothing yet. The page log below makes the same distinction.
  if (!input.script_runs) {
    block(out, "(not available: written from the command line)");
  } else if (input.script_runs->empty()) {
    block(out, "(none since the launcher started)");
  } else {
    for (const ScriptRunRecord& run : *input.script_runs) {
      out << "-- " << run.subcommand;
      if (!run.command.empty()) out << " (" << run.command << ")";
      out << ", ended " << local_time(run.ended, "%H:%M:%S") << ", "
          << (run.succeeded ? "succeeded" : "failed");
      // Mentions the cut only when something was left out: a tail of 4000 bytes from 10000 prints
      // "last 4000 of 10000 bytes", while a complete output prints no size.
      if (run.output_bytes > run.output_tail.size()) {
        out << ", last " << run.output_tail.size() << " of " << run.output_bytes << " bytes";
      }
      out << " --\n";
      block(out, run.output_tail.empty() ? "(no output)" : run.output_tail);
    }
  }

  section(out, "Launcher page log");
  if (!input.page_log) {
    block(out, "(not available: written from the command line)");
  } else if (input.page_log->empty()) {
    block(out, "(empty)");
  } else {
    for (const std::string& line : *input.page_log) block(out, line);
  }
  return out.str();
}

// The time runs from year down to second, so sorting the names as text also sorts them by local
// time. A report at 14:30:05 ends in "-143005.txt".
fs::path default_diagnostics_path(const PlatformProfile& profile,
                                  std::chrono::system_clock::time_point now) {
  return data_root(profile) / "diagnostics" /
         ("ruvo-diagnostics-" + local_time(now, "%Y%m%d-%H%M%S") + ".txt");
}

Result<fs::path> write_diagnostics(const PlatformProfile& profile, const DiagnosticsInput& input,
                                   std::optional<fs::path> file) {
  fs::path target =
      file ? *file : default_diagnostics_path(profile, std::chrono::system_clock::now());
  std::error_code ec;
  // A relative `file` is resolved against the current working directory. The `error_code` form
  // turns a failure into a returned error instead of an exception.
  target = fs::absolute(target, ec);
  if (ec) return fail("Could not save diagnostics: " + ec.message());
  // Only the default location is created on demand; for a named file no folder is made here.
  if (!file) {
    if (auto ready = ensure_data_folder(profile); !ready) {
      return fail("Could not save diagnostics: " + ready.error());
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Could not save diagnostics: " + ec.message());
  }
  // Built after the path and folder steps, so a failure there is returned before the slow docker
  // and script queries begin.
  const std::string report = diagnostics_report(profile, input);

  // Written beside the target and moved over it, so a reader never sees half a report; readable by
  // its owner alone.
  if (auto written = replace_file(target, report, {.mode = 0600}); !written) {
    return fail("Could not save diagnostics: " + written.error());
  }
  return target;
}

}  // namespace ruvo
