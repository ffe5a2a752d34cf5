/*
 * Checks how long a noted sign-in address keeps recent() true and which addresses count at all.
 * The time is handed to both noted() and recent(), so the edges of the fifteen minutes are tested
 * to the second without waiting.
 */
#include "core/sign_in_hand_offs.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using Clock = SignInHandOffs::Clock;

// Far enough from the epoch that a default time point could not pass for a recent hand-off.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

TEST(SignInHandOffs, AHandOffToASignInServiceVouchesForFifteenMinutes) {
  SignInHandOffs hand_offs;
  EXPECT_FALSE(hand_offs.recent(kStart)) << "never handed off";
  hand_offs.noted("https://ruvo.app/sign-in?next=%2F", kStart);
  EXPECT_TRUE(hand_offs.recent(kStart));
  EXPECT_TRUE(hand_offs.recent(kStart + 15min));
  EXPECT_FALSE(hand_offs.recent(kStart + 15min + 1s));
  EXPECT_FALSE(hand_offs.recent(kStart - 1s)) << "a clock read before the note vouches nothing";

  // A later hand-off starts the time again; an earlier one noted late does not shorten it.
  hand_offs.noted("https://accounts.google.com/o/oauth2/auth", kStart + 10min);
  // Noted second but dated ten minutes earlier, so the later time stands and the limit is 10 + 15
  // = 25 minutes after kStart.
  hand_offs.noted("https://github.com/login", kStart);
  EXPECT_TRUE(hand_offs.recent(kStart + 25min));
  EXPECT_FALSE(hand_offs.recent(kStart + 25min + 1s));
}

TEST(SignInHandOffs, OnlyWebPagesOfListedServicesCount) {
  for (const char* address :
       {"https://example.com/login", "https://google.com/", "mailto:team@ruvo.app",
        "http://127.0.0.1:3000/auth/local-callback", "ruvo://local-callback", "not an address",
        "ftp://github.com/", "https://ruvo.app.example.com/"}) {
    // Each address gets its own object, since one that counted would keep recent() true for those
    // after it.
    SignInHandOffs hand_offs;
    hand_offs.noted(address, kStart);
    EXPECT_FALSE(hand_offs.recent(kStart)) << address;
  }
  for (const char* address : {"https://ruvo.app/", "http://id.atlassian.com/login",
                              "https://slack.com/oauth", " https://login.microsoftonline.com/x"}) {
    SignInHandOffs hand_offs;
    hand_offs.noted(address, kStart);
    EXPECT_TRUE(hand_offs.recent(kStart)) << address;
  }
}

}  // namespace
}  // namespace ruvo
