#include "core/utf8_text.hpp"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string replacements(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kFffd;
  return text;
}

TEST(Utf8Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = std::string(kFffd);
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\x80", r},
      {"a\xC3", "a" + r},  // truncated at the end
      {"\xE2\x82", r},     // one replacement for the whole truncated subpart
      {"\xE2\x82"
       "A",
       r + "A"},                              // the breaking byte is read again
      {"\xC0\xAF", replacements(2)},          // C0 can never start a character
      {"\xF0\x80\x80\x80", replacements(4)},  // overlong: 80 is outside F0's first range
      {"\xED\xA0\x80", replacements(3)},      // surrogate
      {"\xF4\x90\x80\x80", replacements(4)},  // above U+10FFFF
      {"\xF0\x9F\x98", r},
      // The Unicode Standard's own example (table 3-8).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

TEST(Utf8Text, TrimsEveryUnicodeWhiteSpaceButNothingElse) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"  key\t\n", "key"},
      {"\xE3\x80\x80"
       "key\xC2\xA0",
       "key"},  // ideographic space, no-break space
      {"\xC2\x85"
       "a b\xE2\x80\xA8\xE2\x80\xA9",
       "a b"},  // NEL, line and paragraph separators
      {"\x0B\x0C\r\xE1\x9A\x80x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", "x"},
      {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},  // zero width space is not white space
      {" \xE3\x80\x80 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.input), c.expected) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace ruvo
