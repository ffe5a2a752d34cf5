// Checks that reading a URL back from its own serialisation gives the same URL, and the same for
// form-urlencoded text. Input: "base\0url" (or just "url" without a NUL).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace {

// Aborting is what makes the fuzzer keep the input. The lengths are passed to the format because a
// string_view need not end in a NUL.
[[noreturn]] void unstable(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(first.size()),
               first.data(), static_cast<int>(second.size()), second.data());
  std::abort();
}

// Input that the parser refuses is no finding; only a URL it accepts has to survive the round
// trip.
void check_url(std::string_view input, const ruvo::Url* base) {
  const auto url = ruvo::Url::parse(input, base);
  if (!url) return;
  const std::string href = url->href();
  // No base is given here, so the serialised form must be absolute even when `input` was relative.
  const auto reparsed = ruvo::Url::parse(href);
  if (!reparsed) unstable("serialisation does not parse", href, reparsed.error());
  if (reparsed->href() != href) unstable("serialisation is not stable", href, reparsed->href());

  const std::string bare = url->without_query_and_fragment();
  const auto reparsed_bare = ruvo::Url::parse(bare);
  if (!reparsed_bare) unstable("query-free form does not parse", bare, reparsed_bare.error());
  if (reparsed_bare->href() != bare) {
    unstable("query-free form is not stable", bare, reparsed_bare->href());
  }
}

// Compares decoded pairs, not text, since different spellings may decode alike: "a=%62" and "a=b"
// both give the pair a, b.
void check_form(std::string_view input) {
  const auto pairs = ruvo::parse_form_urlencoded(input);
  const std::string serialized = ruvo::serialize_form_urlencoded(pairs);
  const auto reparsed = ruvo::parse_form_urlencoded(serialized);
  if (reparsed != pairs) {
    unstable("form pairs change after a round trip", serialized,
             ruvo::serialize_form_urlencoded(reparsed));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_form(text);

  // Only the first NUL separates; later ones stay in the URL part and reach the parser.
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) {
    check_url(text, nullptr);
    return 0;
  }
  const auto base = ruvo::Url::parse(text.substr(0, nul));
  // When the base does not parse there is nothing to resolve against, so the URL part is skipped.
  if (base) check_url(text.substr(nul + 1), &base.value());
  return 0;
}
