#include "shell/launcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "core/capability.hpp"
#include "core/embedded_resources.hpp"
#include "shell/backend.hpp"
#include "shell/command_line.hpp"
#include "shell/launcher_shell.hpp"

namespace ruvo {
namespace {

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

Status run_launcher(int argc, char** argv) {
  // Answered before anything graphical starts, so they work without a display.
  if (auto answered = answer_without_window(arguments_of(argc, argv), std::cout)) return *answered;

  LaunchArguments launch = split_launch_arguments(arguments_of(argc, argv));

  std::unique_ptr<Backend> backend =
      make_backend({build::kAppId, build::kProductName, launch.automation});
  if (!backend) return fail("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  RUVO_TRY(permissions, CommandPermissions::load(embedded::permission_config()));

  auto shell =
      std::make_unique<LauncherShell>(*backend, std::move(permissions).value(), launch.automation);
  const int status = shell->run(std::move(launch.args));
  if (!shell->stop_worker()) {
    // A command is still running (a control script can take minutes) and cannot be interrupted
    // safely. The window is gone and the user asked to quit, so the process ends now without
    // running destructors the worker might still depend on; the child process is left to finish
    // on its own, as it would had the launcher been quit from outside.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  shell.reset();
  backend.reset();
  if (status != 0) return fail("the application ended with status " + std::to_string(status));
  return {};
}

}  // namespace ruvo
