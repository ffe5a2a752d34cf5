/*
 * Exports the launcher under an unmangled C name that dlsym can find, turning a failed run into
 * exit status 1.
 */
#include <iostream>

#include "build_config.hpp"
#include "launcher_entry.hpp"
#include "shell/launcher.hpp"

extern "C" [[gnu::visibility("default")]] int ruvo_launcher_main(int argc, char** argv) {
  auto status = ruvo::run_launcher(argc, argv);
  if (!status) {
    std::cerr << "error while running " << ruvo::build::kProductName << ": " << status.error()
              << std::endl;
    return 1;
  }
  return 0;
}
