/*
 * Calls `open_system_url` with a shell script in place of the browser opener and reads back the
 * arguments the script recorded. The script must exist before the call, and a missing log
 * afterwards means that the opener was not started. Failures are checked by their text, for a
 * refused address as well as for an opener that is missing, exits non-zero or is killed.
 */
#include "core/system_opener.hpp"

#include <gtest/gtest.h>

#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

class SystemOpener : public RuntimeFixture {
 protected:
  // `tail` runs after the arguments are recorded and so decides how the script ends. The log is
  // overwritten, not appended to, and holds the latest run only.
  void write_opener(std::string_view tail) {
    write_executable(
        root() / "machine/opener",
        "printf '%s\\n' \"$@\" > '" + opened_log().string() + "'\n" + std::string(tail));
  }
  fs::path opened_log() const { return root() / "opened.log"; }
};

TEST_F(SystemOpener, HandsTheTrimmedAddressToTheOpenerAndWaitsForIt) {
  // The record is written after a pause: it is only there if the call waited for the exit.
  write_executable(root() / "machine/opener",
                   "sleep 0.2; printf '%s\\n' \"$@\" > '" + opened_log().string() + "'");
  // Extra words of the configured opener come before the address, which goes last as a single
  // argument even with a space in it.
  profile_.system_opener.push_back("--new-window");
  auto opened = open_system_url(profile_, " \t\xE3\x80\x80https://example.test/a b?q=1\n ");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(read_lines(opened_log()),
            (std::vector<std::string>{"--new-window", "https://example.test/a b?q=1"}));
}

TEST_F(SystemOpener, RefusesEverythingButLowerCaseHttpAndHttps) {
  write_opener("");
  for (std::string_view address :
       {"HTTPS://example.test", "Http://example.test", "ftp://example.test", "mailto:a@b.test",
        "file:///etc/passwd", "example.test", "", "   ", "https:/one-slash"}) {
    auto opened = open_system_url(profile_, address);
    ASSERT_FALSE(opened) << address;
    EXPECT_EQ(opened.error(), "Only http(s) URLs are allowed") << address;
  }
  // A working opener is in place, so the missing log shows that refused addresses never reached
  // it.
  EXPECT_FALSE(fs::exists(opened_log()));
  EXPECT_TRUE(open_system_url(profile_, "http://127.0.0.1:3000/").ok());
}

TEST_F(SystemOpener, ReportsOpenerFailuresInWords) {
  // Runs before any opener is written, so the launch itself fails.
  auto missing = open_system_url(profile_, "https://example.test");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open browser: No such file or directory");

  write_opener("exit 4");
  EXPECT_EQ(open_system_url(profile_, "https://example.test").error(),
            "System browser exited with status exit status: 4");

  // `$$` is the script's own process id, so it ends by a signal and has no exit status to report.
  write_opener("kill -KILL $$");
  EXPECT_EQ(open_system_url(profile_, "https://example.test").error(),
            "System browser exited with status signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace ruvo
