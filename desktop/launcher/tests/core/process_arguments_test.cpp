#include "core/process_arguments.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {
namespace {

using namespace std::string_view_literals;

// The arguments laid out as the kernel lays them at exec: one area, each string ended by a NUL,
// argv pointing into it. The process list shows exactly these bytes.
TEST(ProcessArguments, LeaveTheAreaTheProcessListShowsWhileTheProgramReadsThemUnchanged) {
  constexpr auto kArea =
      "ruvo-launcher\0ruvo://local-callback?exchange_token=t0k\0\0--automation\0"sv;
  std::array<char, kArea.size()> area{};
  kArea.copy(area.data(), kArea.size());
  std::vector<char*> argv = {area.data(), area.data() + 14, area.data() + 55, area.data() + 56,
                             nullptr};

  const auto copies = move_process_arguments_aside(4, argv.data());

  ASSERT_NE(copies, nullptr);
  EXPECT_EQ(std::string(argv[0]), "ruvo-launcher");
  EXPECT_EQ(argv[0], area.data());
  EXPECT_EQ(std::string(argv[1]), "ruvo://local-callback?exchange_token=t0k");
  EXPECT_EQ(std::string(argv[2]), "");
  EXPECT_EQ(std::string(argv[3]), "--automation");
  EXPECT_EQ(argv[4], nullptr);
  const std::string_view shown(area.data(), area.size());
  EXPECT_EQ(shown.substr(0, 14), "ruvo-launcher\0"sv);
  EXPECT_EQ(shown.substr(14), std::string(area.size() - 14, '\0'));
  for (int i = 1; i < 4; ++i) {
    EXPECT_FALSE(argv[i] >= area.data() && argv[i] < area.data() + area.size()) << i;
  }
}

TEST(ProcessArguments, NothingToMoveWithoutArguments) {
  std::array<char, 14> area{"ruvo-launcher"};
  std::vector<char*> argv = {area.data(), nullptr};
  EXPECT_EQ(move_process_arguments_aside(1, argv.data()), nullptr);
  EXPECT_EQ(std::string(argv[0]), "ruvo-launcher");
}

}  // namespace
}  // namespace ruvo
