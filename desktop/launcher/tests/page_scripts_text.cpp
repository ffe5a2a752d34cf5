// Prints the command interface the shell puts into every page, exactly as the pages receive it:
// tests/page/command-interface.test.mjs runs it against answers cut into pieces of every size.
//
// usage: page_scripts_text

#include <iostream>

#include "shell/page_scripts.hpp"

int main() {
  std::cout << ruvo::shell_page_scripts().front();
  return 0;
}
