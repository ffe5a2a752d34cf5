// Prints the script that takes the keyboard focus round to the page's other end, exactly as the
// backend runs it: tests/e2e/keyboard.test.mjs runs it in the real engine over pages of its own.
//
// usage: focus_wrap_text forward|backward

#include <iostream>
#include <string_view>

#include "shell/focus_wrap.hpp"

int main(int argc, char** argv) {
  const std::string_view direction = argc == 2 ? argv[1] : "";
  if (direction != "forward" && direction != "backward") {
    std::cerr << "usage: focus_wrap_text forward|backward\n";
    return 2;
  }
  std::cout << ruvo::focus_wrap_script(direction == "forward");
  return 0;
}
