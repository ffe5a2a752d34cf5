#include <iostream>

#include "shell/launcher.hpp"

int main(int argc, char** argv) {
  auto status = ruvo::gtk::run(argc, argv);
  if (!status) {
    std::cerr << "error while running Ruvo for Mac: " << status.error() << std::endl;
    return 1;
  }
  return 0;
}
