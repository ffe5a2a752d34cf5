#pragma once

namespace ruvo {

// Overwrites the process's own argument strings (argv[1] onwards) with zero bytes, so that what
// they held (a sign-in link's token) can no longer be read from the process list. Call once the
// arguments have been copied; argv[0], the program's name, stays.
void clear_process_arguments(int argc, char** argv);

}  // namespace ruvo
