#include "shell/response_pacing.hpp"

namespace ruvo {
namespace {

// The first megabyte goes at once, so the answers of nearly every command are not held up at
// all; the rest at a rate the page takes in while it keeps drawing, even on a machine without a
// GPU (measured with a 200 MB answer: 32 MB/s built up a backlog in the page's process, and 24
// MB/s already cost more long frames).
constexpr std::size_t kBurstBytes = 1024 * 1024;
constexpr double kBytesPerSecond = 16.0 * 1024 * 1024;

}  // namespace

std::chrono::milliseconds paced_read_wait(std::size_t end,
                                          std::chrono::microseconds since_first_read) {
  if (end <= kBurstBytes) return std::chrono::milliseconds(0);
  const double due_us = static_cast<double>(end - kBurstBytes) / kBytesPerSecond * 1e6;
  const auto waited_us = static_cast<double>(since_first_read.count());
  if (due_us <= waited_us) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<long long>((due_us - waited_us) / 1000.0) + 1);
}

}  // namespace ruvo
