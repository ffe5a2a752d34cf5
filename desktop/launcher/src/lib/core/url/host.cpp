/*
 * Turns the host text of a URL into its serialised form or an error. parse_host chooses among
 * three paths: bracketed text goes to the IPv6 parser, an opaque host is only checked and
 * percent-encoded, and anything else is decoded, converted to an ASCII domain and checked for
 * forbidden characters. A domain whose last label looks numeric must then parse as IPv4. Addresses
 * are parsed to numbers and written back, so different spellings of one address end up as the same
 * string. The only state kept between calls is the ICU handle in url_idna.
 */
#include "core/url/host.hpp"

#include <unicode/uidna.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/url/encoding.hpp"
#include "core/utf8_text.hpp"

namespace ruvo::url_detail {
namespace {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// The result has at least one part, even for empty input, so callers can use back() without a
// check; "a..b" gives "a", "" and "b". The views point into the input, which must outlive them.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Any value above 2^32 is as invalid as any other, so parsing stops growing the number there
// instead of overflowing on long digit runs.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 33;

// One dotted part of an IPv4 address: decimal, "0x" hex or leading-zero octal; an empty hex or
// octal body ("0x", "0") reads as zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // The digit test above lets 8 and 9 through whatever the radix, so "08" is refused here.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

// Whether the last label looks numeric, in which case the host must be an IPv4 address.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Opens the ICU handle once, on first use, and shares it from then on. If opening fails, the null
// result is kept too, so every later non-ASCII domain is refused, while ASCII domains never need
// the handle.
const UIDNA* url_idna() {
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, IdnaCloser> opened(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    if (U_FAILURE(status)) opened.reset();
    return opened;
  }();
  return idna.get();
}

// Hyphen placement and DNS length limits are not checked for URLs, so those error bits from the
// UTS #46 processing do not make a domain invalid.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  if (is_ascii(domain)) {
    // An all-ASCII domain is taken as written, lower-cased, even when a "xn--" label does not
    // decode: real sites use such names and browsers reach them.
    std::string lowered = domain;
    for (char& c : lowered) c = ascii_lower(c);
    if (lowered.empty()) return fail("empty host");
    return lowered;
  }
  const UIDNA* idna = url_idna();
  if (idna == nullptr) return fail("international domain names are not available");
  // A first guess at the size. If ICU needs more it reports the full length, and the second
  // attempt runs with a buffer of that size.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return fail("invalid domain name");
    // ICU reports problems with the name itself in info.errors and leaves the status at success,
    // so both have to be tested.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return fail("invalid domain name");
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return fail("empty host");
    return out;
  }
  return fail("invalid domain name");
}

// Keeps letter case and existing percent escapes as written, and accepts empty input, which gives
// an empty host.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return fail("invalid host character");
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  // One trailing dot is dropped, but a lone empty part stays and fails in parse_ipv4_number, so
  // numbers ends up with one to four entries.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last number fills all the bytes the earlier ones leave. "127.1" has two numbers, so the
  // last may go up to 2^24 - 1, and the result is (127 << 24) + 1, or 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

// Here piece is the next of the eight slots to fill, and compress is the slot after the one zero
// piece that "::" takes at least. Pieces are stored from the front as they are read; those after
// the "::" move to the end once their number is known.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  const auto invalid = [] { return fail("invalid IPv6 address"); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid();
    if (at(p) == ':') {
      if (compress) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      const char c = static_cast<char>(at(p));
      value = value * 16 +
              static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address written into the last two pieces.
      if (length == 0) return invalid();
      // The digits just read as hex are really the first decimal number, so go back and read them
      // again.
      p -= length;
      if (piece > 6) return invalid();
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid();
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return invalid();
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A digit after a leading zero, as in "01", is refused rather than read as octal.
            return invalid();
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid();
          ++p;
        }
        // Two numbers share a piece: 192.168 gives 192 * 0x100 + 168 = 0xC0A8, and piece moves on
        // after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is invalid. With "::" the second colon is still unread here, and
      // the top of the loop handles it.
      if (at(p) == -1) return invalid();
    } else if (at(p) != -1) {
      return invalid();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the slots hold 1, 0, 2 with compress at 2 and piece at 3, so one swap moves the 2
    // from slot 2 to slot 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a single zero from being compressed, and the strict comparison below keeps
  // the first of equally long runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its own colon, so only a run at the very start needs
      // both.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // The last digit is written even when it is zero, so 0 gives "0" and 0x00A0 gives "a0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("invalid IPv6 address");
    RUVO_TRY(address, parse_ipv6(input.substr(1, input.size() - 2)));
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding comes before the character check, so "a%2Fb" becomes "a/b" and is refused there. It
  // happens only once: "%2541" leaves "%41", whose "%" is refused as well.
  const std::string domain = decode_utf8_lossy(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(c)) return fail("invalid domain character");
  }
  if (ends_in_a_number(*ascii_domain)) {
    RUVO_TRY(address, parse_ipv4(*ascii_domain));
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace ruvo::url_detail
