/*
 * Checks how the launcher reads its arguments: help and version are printed without a window, and
 * --automation is separated from the addresses.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "build_config.hpp"

namespace ruvo {
namespace {

TEST(CommandLine, HelpAndVersionAreAnsweredWithoutAWindow) {
  std::ostringstream help;
  // The option is found even behind an address.
  auto answered = answer_without_window({"ruvo-launcher", "ruvo://x", "--help"}, help);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(*answered);
  // Searching backwards from position 0 can match only at the start, so this tests the first line
  // and leaves the rest of the help free to change.
  EXPECT_EQ(help.str().rfind("Usage: ruvo-launcher [ruvo://ADDRESS...]\n", 0), 0u) << help.str();

  std::ostringstream version;
  ASSERT_TRUE(answer_without_window({"ruvo-launcher", "--version"}, version));
  EXPECT_EQ(version.str(), std::string(build::kProductName) + " " + build::kVersion + "\n");

  std::ostringstream none;
  EXPECT_FALSE(answer_without_window({"ruvo-launcher", "ruvo://local-callback?code=1"}, none));
  EXPECT_FALSE(answer_without_window({"ruvo-launcher"}, none));
  EXPECT_EQ(none.str(), "");
}

TEST(CommandLine, AutomationIsTakenOutAndTheAddressesKeepTheirOrder) {
  auto launch = split_launch_arguments({"ruvo-launcher", "ruvo://a", "--automation", "ruvo://b"});
  EXPECT_TRUE(launch.automation);
  EXPECT_EQ(launch.args, (std::vector<std::string>{"ruvo-launcher", "ruvo://a", "ruvo://b"}));

  // The program's own name is never an option.
  launch = split_launch_arguments({"--automation", "ruvo://a"});
  // Standing in the program's place, --automation sets nothing and stays in the list, so both
  // entries remain.
  EXPECT_FALSE(launch.automation);
  EXPECT_EQ(launch.args.size(), 2u);
}

}  // namespace
}  // namespace ruvo
