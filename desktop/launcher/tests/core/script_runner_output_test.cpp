// The control script is outside the launcher: whatever it prints, however much and in whatever
// encoding, comes back whole and as valid UTF-8.

#include <gtest/gtest.h>

#include "core/script_runner.hpp"
#include "core/utf8_text.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

using namespace runtime_testing;

class ScriptOutput : public RuntimeFixture {};

TEST_F(ScriptOutput, HundredsOfMegabytesOfInvalidUtf8ComeBackWholeAndDecoded) {
  constexpr std::size_t k200MiB = 200u << 20;
  // An invalid lead byte, 200 MiB of text, a truncated sequence; meanwhile a steady stream on
  // standard error, which the runner must drain although the answer will not use it.
  write_control_script(root() / "repo",
                       "head -c 8388608 /dev/zero | tr '\\0' e >&2 &\n"
                       "printf '\\xff'; head -c 209715200 /dev/zero | tr '\\0' a; "
                       "printf '\\xe2\\x82'\nwait");
  auto result = run_script_at(profile_, root() / "repo", {"status"});
  ASSERT_TRUE(result) << result.error().substr(0, 200);

  const std::string replacement = "\xEF\xBF\xBD";
  const std::string& text = *result;
  ASSERT_EQ(text.size(), replacement.size() + k200MiB + replacement.size());
  EXPECT_EQ(text.substr(0, 3), replacement);
  EXPECT_EQ(text.substr(text.size() - 3), replacement);
  EXPECT_EQ(text.find_first_not_of('a', 3), text.size() - 3);
  EXPECT_TRUE(is_valid_utf8(text));
}

}  // namespace
}  // namespace ruvo
