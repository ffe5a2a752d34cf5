/*
 * Sorts a launch's arguments into options settled without a window and those meant for it.
 * answer_without_window scans for the first option it can settle and returns the outcome;
 * split_launch_arguments separates the automation flag from the rest. Neither keeps state between
 * calls.
 */
#include "shell/command_line.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

#include "build_config.hpp"
#include "core/diagnostics.hpp"
#include "core/platform_profile.hpp"
#include "core/schemes.hpp"

namespace ruvo {
namespace {

constexpr std::string_view kAutomationFlag = "--automation";
constexpr std::string_view kDiagnosticsFlag = "--diagnostics";

void print_usage(std::string_view program, std::ostream& out) {
  out << "Usage: " << program << " [" << kDeepLinkScheme << "://ADDRESS...]\n"
      << "\n"
      << build::kDescription << ".\n"
      << "Opens the launcher window, or brings the running one forward. Addresses are\n"
      << "sign-in callbacks (" << kDeepLinkScheme
      << "://local-callback?...) handed to the running launcher.\n"
      << "\n"
      << "Options:\n"
      << "  --help        show this help and exit\n"
      << "  --version     show the version and exit\n"
      << "  --diagnostics [FILE]\n"
      << "                write a diagnostics report (no window) to FILE, or to the data\n"
      << "                folder's diagnostics/, and print where it went\n"
      << "  --automation  let WebKitWebDriver drive the window (tests only)\n";
}

}  // namespace

std::optional<Status> answer_without_window(const std::vector<std::string>& args,
                                            std::ostream& out) {
  const std::string_view program = args.empty() ? std::string_view() : args.front();
  // Index 0 is the program's name, so it is never matched as an option.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(program, out);
      return Status{};
    }
    if (arg == "--version") {
      out << build::kProductName << " " << build::kVersion << "\n";
      return Status{};
    }
    if (arg == kDiagnosticsFlag) {
      std::optional<std::filesystem::path> file;
      // With `ruvo --diagnostics a.txt`, i is 1 and args[2] becomes the file; with nothing after
      // the flag, `file` stays empty.
      if (i + 1 < args.size()) file = std::filesystem::path(args[i + 1]);
      auto written = write_diagnostics(host_profile(), DiagnosticsInput{}, file);
      // A failed report still counts as answered: the caller gets a filled optional holding the
      // error, while nullopt would mean opening the window.
      if (!written) return Status(fail(written.error()));
      out << written->string() << "\n";
      return Status{};
    }
  }
  return std::nullopt;
}

LaunchArguments split_launch_arguments(std::vector<std::string> args) {
  LaunchArguments launch;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Position 0 is kept even if it equals the flag, so the program's name stays first: {`ruvo`,
    // `--automation`, `x`} gives {`ruvo`, `x`}.
    if (i > 0 && args[i] == kAutomationFlag) {
      launch.automation = true;
    } else {
      launch.args.push_back(std::move(args[i]));
    }
  }
  return launch;
}

}  // namespace ruvo
