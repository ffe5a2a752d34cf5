#include <iostream>

#include "build_config.hpp"
#include "shell/launcher.hpp"

int main(int argc, char** argv) {
  auto status = ruvo::run_launcher(argc, argv);
  if (!status) {
    std::cerr << "error while running " << ruvo::build::kProductName << ": " << status.error()
              << std::endl;
    return 1;
  }
  return 0;
}
