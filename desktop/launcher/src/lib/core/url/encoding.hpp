#pragma once

#include <string>
#include <string_view>

namespace ruvo::url_detail {

// The sets of code points the URL parser percent-encodes. Each set contains every code point
// above U+007E, so encoding UTF-8 text byte by byte gives the same result as encoding it code
// point by code point.
enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `utf8` to `out`, writing each byte of the set as "%XX" (upper-case hex). With
// `space_as_plus`, U+0020 becomes "+" instead (form serialising).
void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set,
                            bool space_as_plus = false);

// Replaces every "%XX" with the byte it names; any other "%" stays as it is.
std::string percent_decode(std::string_view input);

bool is_ascii_hex_digit(char c);
bool is_ascii_digit(char c);
bool is_ascii_alpha(char c);
char ascii_lower(char c);

}  // namespace ruvo::url_detail
