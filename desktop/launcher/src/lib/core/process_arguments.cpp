#include "core/process_arguments.hpp"

#include <cstring>

namespace ruvo {

// Linux: /proc/<pid>/cmdline (which `ps` shows to every user) is read from the process's live
// memory, the area the kernel laid the argument strings in at exec and that argv[i] point into.
// Zeroing those bytes in place empties it; the copies the launcher keeps live on the heap, which
// no other user can read. The final NUL must stay a NUL, or the kernel would take the area for one
// rewritten by setproctitle and read on into the environment.
//
// macOS: `ps` reads the arguments with sysctl(KERN_PROCARGS2), which also copies them from the
// target's live memory at the top of its stack, where argv (and _NSGetArgv()) point; the same
// in-place overwrite clears them there. A clicked ruvo: link reaches a macOS launcher as an Apple
// event, not as an argument, so there this only matters for a start from a terminal.
void clear_process_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) std::memset(argv[i], 0, std::strlen(argv[i]));
  }
}

}  // namespace ruvo
