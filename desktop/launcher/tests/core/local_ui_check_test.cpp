#include "core/local_ui_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ruvo {
namespace {

TEST(StackListener, KnowsOnlyTheExactListenersItWasGiven) {
  StackListener known;
  EXPECT_FALSE(known.is({}));
  known.remember({{"101", 0}});
  EXPECT_TRUE(known.is({{"101", 0}}));
  EXPECT_FALSE(known.is({{"102", 0}}));
  EXPECT_FALSE(known.is({{"101", 0}, {"102", 0}}));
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
  const Case cases[] = {
      {"a listener the start brought up", {}, {{"7", 0}}, true},
      {"a program that held the port all along", {{"5", 0}}, {{"5", 0}}, false},
      {"a program that held the port, joined by another", {{"5", 0}}, {{"5", 0}, {"7", 0}}, false},
      {"nothing listening after the start", {}, {}, false},
  };
  for (const Case& c : cases) {
    StackListener known;
    known.started(c.before, c.after);
    EXPECT_EQ(known.is(c.after), c.known_after) << c.what;
  }
}

TEST(OwnedByUserOrRoot, AnyListenerOfAnotherUserSpoilsTheSet) {
  const uid_t user = ::getuid();
  const uid_t other = user == 0 ? 1000 : user + 1;
  EXPECT_TRUE(owned_by_user_or_root({{"1", user}}));
  EXPECT_TRUE(owned_by_user_or_root({{"1", user}, {"2", 0}}));
  EXPECT_FALSE(owned_by_user_or_root({{"1", other}}));
  EXPECT_FALSE(owned_by_user_or_root({{"1", user}, {"2", other}}));
}

}  // namespace
}  // namespace ruvo
