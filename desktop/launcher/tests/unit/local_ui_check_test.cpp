/*
 * Checks when StackListener takes the listeners on a port for the stack's own: only as an exact
 * set, and never when the set is empty.
 */
#include "core/local_ui_check.hpp"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

TEST(StackListener, KnowsOnlyTheExactListenersItWasGiven) {
  StackListener known;
  EXPECT_FALSE(known.is({}));
  known.remember({"101"});
  EXPECT_TRUE(known.is({"101"}));
  EXPECT_FALSE(known.is({"102"}));
  EXPECT_FALSE(known.is({"101", "102"}));
  // A port seen with no visible listener is never taken for the stack's.
  known.remember({});
  EXPECT_FALSE(known.is({}));
}

TEST(StackListener, AStartVouchesOnlyForListenersThatAppearedDuringIt) {
  struct Case {
    const char* what;
    ListenerIds before;
    ListenerIds after;
    bool known_after;
  };
  // A start vouches for nothing if the port was already held. With {"5"} before and {"5", "7"}
  // after, 7 is new, but the set still includes the earlier holder, so it stays unknown.
  const Case cases[] = {
      {"a listener the start brought up", {}, {"7"}, true},
      {"a program that held the port all along", {"5"}, {"5"}, false},
      {"a program that held the port, joined by another", {"5"}, {"5", "7"}, false},
      {"nothing listening after the start", {}, {}, false},
  };
  for (const Case& c : cases) {
    StackListener known;
    known.started(c.before, c.after);
    EXPECT_EQ(known.is(c.after), c.known_after) << c.what;
  }
}

}  // namespace
}  // namespace ruvo
