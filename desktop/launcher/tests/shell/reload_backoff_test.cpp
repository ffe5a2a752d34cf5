/*
 * Feeds ReloadBackoff made-up end times, so the growing delays are checked without waiting, and
 * pins the text that reports each kind of end.
 */
#include "shell/reload_backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ruvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ReloadBackoff, ReloadsAtOnceThenLaterEachTimeAProcessEndsSoonAgain) {
  ReloadBackoff backoff;
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  struct End {
    seconds at;
    milliseconds delay;
  };
  // What counts is the gap since the previous end. Ends at 0, 1, 3, 6, 11 and 20 s lie at most 9 s
  // apart, so the delay doubles from 1000 to 16000 ms; the next doubling would be 32000 and is
  // capped at 30000. From 38 to 48 s the gap is exactly 10 s, which already resets it.
  const std::vector<End> ends = {
      {seconds(0), milliseconds(0)},
      {seconds(1), milliseconds(1000)},
      {seconds(3), milliseconds(2000)},
      {seconds(6), milliseconds(4000)},
      {seconds(11), milliseconds(8000)},
      {seconds(20), milliseconds(16000)},
      {seconds(29), milliseconds(30000)},
      {seconds(38), milliseconds(30000)},
      // Quiet for ten seconds: the next end is a first one again.
      {seconds(48), milliseconds(0)},
      {seconds(49), milliseconds(1000)},
  };
  for (const End& end : ends) {
    EXPECT_EQ(backoff.delay_after_end(start + end.at), end.delay) << end.at.count() << " s";
  }
}

TEST(ReloadBackoff, TheNoteSaysWhyAndWhen) {
  EXPECT_EQ(reload_note(WebProcessEnd::kCrashed, milliseconds(0)),
            "[ruvo window] the page's web process crashed; reloading the launcher page");
  EXPECT_EQ(reload_note(WebProcessEnd::kOutOfMemory, milliseconds(2000)),
            "[ruvo window] the page's web process ran out of memory; reloading the launcher page "
            "in 2000 ms");
  EXPECT_EQ(reload_note(WebProcessEnd::kEnded, milliseconds(0)),
            "[ruvo window] the page's web process was ended; reloading the launcher page");
}

}  // namespace
}  // namespace ruvo
