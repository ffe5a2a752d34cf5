/*
 * Turns chunks of bytes into lines: feed gathers text in partial_ until a break arrives, emit_line
 * hands it on and empties it, and finish flushes the remainder. cut_ outlives a chunk, so the tail
 * of an overlong line is dropped even when it comes in a later call.
 */
#include "core/output_lines.hpp"

#include <algorithm>

#include "core/utf8_text.hpp"

namespace ruvo {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; });
}

}  // namespace

LineSplitter::LineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

void LineSplitter::emit_line(const Emit& emit) {
  // Decoding waits for the whole line, so a character split between two chunks is joined first.
  if (!blank(partial_)) emit(decode_utf8_lossy(partial_));
  partial_.clear();
}

void LineSplitter::feed(std::string_view bytes, const Emit& emit) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find_first_of("\r\n");
    const std::string_view piece = bytes.substr(0, end);
    if (!cut_) {
      // With a bound of 4, "abcé" takes 5 bytes and goes on as "abc…".
      const std::size_t room = max_line_bytes_ - partial_.size();
      if (piece.size() <= room) {
        partial_.append(piece);
      } else {
        // Back up to the start of a character so the cut never splits one.
        std::size_t keep = room;
        while (keep > 0 && (static_cast<unsigned char>(piece[keep]) & 0xC0) == 0x80) --keep;
        partial_.append(piece.substr(0, keep));
        partial_.append(kEllipsis);
        emit_line(emit);
        cut_ = true;
      }
    }
    if (end == std::string_view::npos) return;
    if (!cut_) emit_line(emit);
    cut_ = false;
    // In "\r\n" the "\n" ends an empty second line, which emit_line skips as blank.
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::finish(const Emit& emit) {
  if (!cut_) emit_line(emit);
  partial_.clear();
  cut_ = false;
}

}  // namespace ruvo
