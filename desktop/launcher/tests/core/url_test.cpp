/*
 * Checks form encoding in both directions and URL parsing, mostly through tables of inputs and
 * expected results. Form pairs are tested as parsed, as serialised, and then through a round trip
 * that ties the two functions together. The URL tests compare the error text of failed parses, the
 * repair of ill-formed UTF-8, and the address left once query and fragment are cut off.
 */
#include "core/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ruvo {
namespace {

TEST(FormUrlencodedParse, DecodesPairsInOrder) {
  // A pair splits at its first `=`, so "k==v=w" gives "k" and "=v=w". Empty pieces between `&` are
  // dropped, but "=v" counts as a pair with an empty name. A `%` without two hex digits after it
  // stays as text: "%%41" gives "%A".
  const struct {
    const char* input;
    FormPairs expected;
  } cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"&&flag&=v&", {{"flag", ""}, {"", "v"}}},
      {"k==v=w", {{"k", "=v=w"}}},
      {"%zz=%4&%=%%41", {{"%zz", "%4"}, {"%", "%A"}}},
      {"caf%C3%A9=%E2%80%A6", {{"caf\u00e9", "\u2026"}}},
      // Ill-formed UTF-8 becomes U+FFFD; a leading byte-order mark is kept as text.
      {"bad=%FF%C3&x=%C3%28", {{"bad", "\ufffd\ufffd"}, {"x", "\ufffd("}}},
      {"%EF%BB%BFname=1", {{"\ufeffname", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_form_urlencoded(c.input), c.expected) << c.input;
  }
}

TEST(FormUrlencodedSerialize, EscapesWithTheFormSet) {
  EXPECT_EQ(serialize_form_urlencoded({}), "");
  // An empty pair still writes its `=`, which keeps it distinct from an empty list.
  EXPECT_EQ(serialize_form_urlencoded({{"", ""}}), "=");
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "x&y=z"}, {"path", "/p?q#f"}}),
            "a+b=x%26y%3Dz&path=%2Fp%3Fq%23f");
  // Only ASCII alphanumerics and *-._ stay as they are.
  EXPECT_EQ(serialize_form_urlencoded({{"k", "*-._!'()~+%"}}), "k=*-._%21%27%28%29%7E%2B%25");
  EXPECT_EQ(serialize_form_urlencoded({{"k", "\u00e9\u2026"}}), "k=%C3%A9%E2%80%A6");
  // A lone FF byte is not UTF-8, so it is written as U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(serialize_form_urlencoded({{"k", std::string("\xff", 1)}}), "k=%EF%BF%BD");
}

TEST(FormUrlencoded, SerialisedPairsReadBackUnchanged) {
  // Values that would change if an escape were missed: "%41" has to be written as "%2541", or it
  // would read back as "A".
  const FormPairs pairs = {
      {"", ""},  {"a b", "c+d"},       {"%41", "100%"},      {"&=", "=&"},
      {"x", ""}, {"\u00e9", "\u2026"}, {"\ufeff", "\ufffd"}, {"line\nbreak", "tab\there"},
  };
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

TEST(UrlParse, FailuresCarryAShortReason) {
  // Several inputs sit just past a limit: port 65536 is one above the largest, 0x100000000 is one
  // above the largest 32-bit address, and nine groups are one more than IPv6 has. The mailto base
  // parses, but its path is opaque, so "relative" cannot be resolved against it.
  const struct {
    const char* input;
    const char* base;
    const char* reason;
  } cases[] = {
      {"/relative", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"relative", "mailto:someone@example.com", "missing scheme"},
      {"http://example.com:65536/", nullptr, "invalid port number"},
      {"http://example.com:8o/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"http://exa%25mple.com/", nullptr, "invalid domain character"},
      {"http://a<b/", nullptr, "invalid domain character"},
      {"sc://a b/", nullptr, "invalid host character"},
      {"http://user@/", nullptr, "missing host"},
      {"http:///", nullptr, "missing host"},
      {"http://a\u200db.com/", nullptr, "invalid domain name"},
  };
  for (const auto& c : cases) {
    // Declared outside the `if` so that the base is still alive when its address is passed to the
    // parse below.
    std::optional<Result<Url>> base;
    if (c.base != nullptr) {
      base.emplace(Url::parse(c.base));
      ASSERT_TRUE(base->ok()) << c.base;
    }
    const auto url = Url::parse(c.input, base ? &base->value() : nullptr);
    // The message reads `href()` only when the check fails, which is when `url` holds a value.
    ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.reason) << c.input;
  }
}

TEST(UrlParse, InvalidUtf8InInputIsReplaced) {
  // Each broken sequence becomes one U+FFFD, also the two bytes E2 80, which are a single
  // truncated character.
  const auto url = Url::parse("https://example.com/\xC3?q=\xFF#\xE2\x80");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://example.com/%EF%BF%BD?q=%EF%BF%BD#%EF%BF%BD");
}

TEST(UrlWithoutQueryAndFragment, DropsOnlyQueryAndFragment) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"https://user:pw@Example.com:8443/a/b?token=secret#frag",
       "https://user:pw@example.com:8443/a/b"},
      {"http://127.0.0.1:3000/?code=1", "http://127.0.0.1:3000/"},
      {"ruvo://auth/callback?code=abc#state", "ruvo://auth/callback"},
      {"mailto:someone@example.com?subject=hi", "mailto:someone@example.com"},
      // A host-less path that starts with an empty segment keeps its "/." guard.
      {"web+demo:/.//not-a-host/?x=1", "web+demo:/.//not-a-host/"},
      {"file:///C:/dir/file.txt?x#y", "file:///C:/dir/file.txt"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->without_query_and_fragment(), c.expected) << c.input;
    // The short form must be a prefix of the full address, so nothing ahead of the query may be
    // written differently.
    EXPECT_TRUE(url->href().starts_with(url->without_query_and_fragment()));
  }
}

}  // namespace
}  // namespace ruvo
