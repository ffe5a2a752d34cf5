#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace ruvo {

// Answers the options that need no window (`--help`, `--version`, `--diagnostics [FILE]`),
// writing to `out`. Nothing when the arguments ask for the window; otherwise the outcome of the
// one option answered (the first one given).
std::optional<Status> answer_without_window(const std::vector<std::string>& args,
                                            std::ostream& out);

// The arguments of a launch that opens the window.
struct LaunchArguments {
  // `--automation` was given (as WebKitWebDriver passes it): tests drive the window.
  bool automation = false;
  // The rest, the program's name first: deep-link addresses.
  std::vector<std::string> args;
};

LaunchArguments split_launch_arguments(std::vector<std::string> args);

}  // namespace ruvo
