#include "core/process_arguments.hpp"

#include <cstddef>
#include <cstring>

namespace ruvo {

// Linux: /proc/<pid>/cmdline (which `ps` shows to every user) is read from the process's live
// memory, the area the kernel laid the argument strings in at exec and that argv[i] point into.
// Zeroing those bytes in place empties it; the copies live on the heap, which no other user can
// read. The final NUL must stay a NUL, or the kernel would take the area for one rewritten by
// setproctitle and read on into the environment.
//
// macOS: `ps` reads the arguments with sysctl(KERN_PROCARGS2), which also copies them from the
// target's live memory at the top of its stack, where argv (and _NSGetArgv()) point; the same
// in-place overwrite clears them there. A clicked ruvo: link reaches a macOS launcher as an Apple
// event, not as an argument, so there this only matters for a start from a terminal.
std::unique_ptr<char[]> move_process_arguments_aside(int argc, char** argv) {
  std::size_t size = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) size += std::strlen(argv[i]) + 1;
  }
  if (size == 0) return nullptr;
  auto block = std::make_unique_for_overwrite<char[]>(size);
  char* next = block.get();
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::size_t length = std::strlen(argv[i]);
    std::memcpy(next, argv[i], length + 1);
    std::memset(argv[i], 0, length);
    argv[i] = next;
    next += length + 1;
  }
  return block;
}

}  // namespace ruvo
