/*
 * Enters the launcher by a direct call, resolved at link time.
 */
#include "launcher_entry.hpp"

namespace ruvo {

int enter_launcher(int argc, char** argv) {
  return ruvo_launcher_main(argc, argv);
}

}  // namespace ruvo
