#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ruvo {

// The longest line, in bytes, that output shown live keeps; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxLiveLineBytes = 1000;

// Cuts a stream of output into lines as it arrives. A line ends at "\n" or "\r" (a progress
// counter redraws its line with "\r"); lines with nothing but white space are skipped. Each line is
// handed on as valid UTF-8 (invalid bytes become U+FFFD). A line longer than the bound is handed on
// at once, cut at a character boundary and ended with "…", and the rest of it is skipped, so memory
// stays bounded however long a line runs.
class LineSplitter {
 public:
  using Emit = std::function<void(std::string line)>;

  explicit LineSplitter(std::size_t max_line_bytes = kMaxLiveLineBytes);

  void feed(std::string_view bytes, const Emit& emit);
  // Hands on a last line that has no line break, and starts afresh.
  void finish(const Emit& emit);

 private:
  void emit_line(const Emit& emit);

  std::size_t max_line_bytes_;
  std::string partial_;
  bool cut_ = false;  // the current line was already handed on cut short
};

}  // namespace ruvo
