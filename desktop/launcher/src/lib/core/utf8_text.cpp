#include "core/utf8_text.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>

namespace ruvo {
namespace {

struct Scan {
  // Length of the well-formed character at the position, or of the maximal invalid subpart
  // (at least one byte) when `valid` is false.
  std::size_t length = 1;
  bool valid = false;
  char32_t code_point = 0;
};

// One step of the Encoding Standard's UTF-8 decoder: the first byte fixes how many continuation
// bytes follow and, for E0/ED/F0/F4, a narrower range for the first of them, which rules out
// overlong forms, surrogates and values above U+10FFFF.
Scan scan_character(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true, lead};

  std::size_t needed = 0;
  char32_t code_point = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false, 0};
  }

  std::size_t seen = 0;
  while (seen < needed) {
    const std::size_t at = pos + 1 + seen;
    if (at >= text.size()) return {1 + seen, false, 0};
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < lower || byte > upper) return {1 + seen, false, 0};
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++seen;
  }
  return {1 + needed, true, code_point};
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Scan scan = scan_character(bytes, pos);
    if (!scan.valid) return false;
    pos += scan.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string decoded;
  decoded.reserve(bytes.size());
  // Well-formed runs are copied in one piece; only the invalid subparts are rewritten.
  std::size_t run_start = 0;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Scan scan = scan_character(bytes, pos);
    if (scan.valid) {
      pos += scan.length;
      continue;
    }
    decoded.append(bytes.substr(run_start, pos - run_start));
    decoded.append(kReplacementCharacter);
    pos += scan.length;
    run_start = pos;
  }
  decoded.append(bytes.substr(run_start));
  return decoded;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Scan scan = scan_character(text, pos);
    const bool white =
        scan.valid && u_hasBinaryProperty(static_cast<UChar32>(scan.code_point), UCHAR_WHITE_SPACE);
    if (!white) {
      if (begin == text.size()) begin = pos;
      end = pos + scan.length;
    }
    pos += scan.length;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace ruvo
