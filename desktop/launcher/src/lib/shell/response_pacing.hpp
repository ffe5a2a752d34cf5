#pragma once

#include <chrono>
#include <cstddef>

namespace ruvo {

// How fast the engine is handed a scheme answer: its first megabyte at once, the rest at a steady
// rate. The engine reads an answer piece by piece, one message to the page's process each, as fast
// as the reads complete; an answer of hundreds of megabytes then floods the page's process faster
// than the page takes the pieces, and the engine's buffering of the backlog costs time that grows
// with its square, freezing the window for seconds.
//
// How long a read that would end at byte `end` waits, `since_first_read` after the answer's first
// read was asked for.
std::chrono::milliseconds paced_read_wait(std::size_t end,
                                          std::chrono::microseconds since_first_read);

}  // namespace ruvo
