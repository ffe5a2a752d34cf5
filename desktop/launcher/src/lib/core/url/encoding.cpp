/*
 * Percent-encodes and decodes single bytes for the host, URL and form code. The sets build on one
 * another, query inside path inside userinfo inside component, and in_encode_set picks one after
 * settling control and non-ASCII bytes itself. append_percent_encoded writes through that test,
 * while percent_decode undoes the escapes without checking that the result is UTF-8.
 */
#include "core/url/encoding.hpp"

#include <cstdint>

namespace ruvo::url_detail {

bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

namespace {

bool in_query_set(unsigned char b) {
  return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}
bool in_component_set(unsigned char b) {
  return in_userinfo_set(b) || (b >= '$' && b <= '&') || b == '+' || b == ',';
}

// Expects a hex digit and does not check for one; percent_decode tests both characters first. 'F'
// gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Settles these bytes for every set, so the helpers above list printable ASCII only.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::kQuery:
      return in_query_set(b);
    case EncodeSet::kSpecialQuery:
      return in_query_set(b) || b == '\'';
    case EncodeSet::kPath:
      return in_path_set(b);
    case EncodeSet::kUserinfo:
      return in_userinfo_set(b);
    case EncodeSet::kComponent:
      return in_component_set(b);
    case EncodeSet::kFormUrlencoded:
      return in_component_set(b) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
  }
  return true;
}

void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set,
                            bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    // Tested before the set, because a space is in the form set and would otherwise come out as
    // "%20".
    if (space_as_plus && b == ' ') {
      out += '+';
    } else if (in_encode_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // The bound leaves a cut-off "%4" at the end as text. Decoded bytes are not scanned again, so
    // "%2541" gives "%41".
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace ruvo::url_detail
