#include "core/process_arguments.hpp"
#include "launcher_entry.hpp"

int main(int argc, char** argv) {
  // A launch from the desktop entry's Exec carries a sign-in link in its arguments, which every
  // user of the machine can read in the process list; they leave it before anything else runs.
  // The copies are the process's arguments from here on.
  const auto arguments = ruvo::move_process_arguments_aside(argc, argv);
  return ruvo::enter_launcher(argc, argv);
}
