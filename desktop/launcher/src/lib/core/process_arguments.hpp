#pragma once

#include <memory>

namespace ruvo {

// Copies the process's argument strings (argv[1] onwards) into one block of its own memory, points
// argv[1] onwards at the copies and overwrites the originals with zero bytes, so the program reads
// the same arguments while what they held (a sign-in link's token) can no longer be read from the
// process list. argv[0], the program's name, stays. Returns the block, null when there was nothing
// to move; the arguments live as long as it does.
std::unique_ptr<char[]> move_process_arguments_aside(int argc, char** argv);

}  // namespace ruvo
