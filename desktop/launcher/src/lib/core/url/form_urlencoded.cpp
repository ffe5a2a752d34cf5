/*
 * Converts between a form-encoded string and an ordered list of name and value pairs. Parsing cuts
 * at "&" and then at the first "=" before it decodes anything, so an escaped "&" or "=" stays part
 * of its name or value. Serialising keeps the order and any duplicate names.
 */
#include <string>
#include <string_view>

#include "core/url/encoding.hpp"
#include "core/url/url.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {
namespace {

std::string decode_form_component(std::string_view raw) {
  std::string spaced(raw);
  // Plus signs go before percent-decoding, so "a%2Bb+c" gives "a+b c"; in the other order the
  // decoded plus would become a space too.
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return decode_utf8_lossy(url_detail::percent_decode(spaced));
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  while (true) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    // Empty stretches, as in "a=1&&b=2", add no pair, while "a" alone gives the name "a" with an
    // empty value.
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      const std::string_view name = sequence.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    if (amp == std::string_view::npos) break;
    input.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    // Names and values are text: ill-formed UTF-8 is written as U+FFFD, as a browser would.
    url_detail::append_percent_encoded(out, decode_utf8_lossy(name),
                                       url_detail::EncodeSet::kFormUrlencoded, true);
    out += '=';
    url_detail::append_percent_encoded(out, decode_utf8_lossy(value),
                                       url_detail::EncodeSet::kFormUrlencoded, true);
  }
  return out;
}

}  // namespace ruvo
