#include "core/onboarding.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace runtime_testing;

class Onboarding : public RuntimeFixture {
 protected:
  fs::path file() const { return data() / "onboarding.json"; }
};

TEST_F(Onboarding, ReadsOnlyWellTypedValues) {
  EXPECT_EQ(onboarding_state(profile_).value(), OnboardingState{});

  struct Case {
    std::string content;
    OnboardingState expected;
  };
  const Case cases[] = {
      {R"({"completed":true,"completed_at":"1700000000"})", {true, "1700000000"}},
      {R"({"completed":true,"completed_at":1700000000})", {true, std::nullopt}},
      {R"({"completed":"yes","completed_at":"1"})", {false, "1"}},
      {R"({"completed":1})", {false, std::nullopt}},
      {R"({"completed":true,"extra":[1,2]})", {true, std::nullopt}},
      {R"([true,"1"])", {false, std::nullopt}},
      {"not json at all", {false, std::nullopt}},
      {R"({"completed":true)", {false, std::nullopt}},
      {"", {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    write_file(file(), c.content);
    auto state = onboarding_state(profile_);
    ASSERT_TRUE(state) << c.content << ": " << state.error();
    EXPECT_EQ(state.value(), c.expected) << c.content;
  }
}

TEST_F(Onboarding, UnreadableFileIsAnError) {
  write_file(file(), "{\"completed\":true,\"completed_at\":\"\xFF\"}");
  EXPECT_EQ(onboarding_state(profile_).error(), "onboarding.json is not valid UTF-8 text");

  fs::remove(file());
  fs::create_directories(file());
  EXPECT_EQ(onboarding_state(profile_).error(), "Is a directory");
}

TEST_F(Onboarding, CompletingWritesOneCompactRecordWithTheLatestTime) {
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  write_file(file(), R"({"completed":false,"completed_at":"1","other":"dropped"})");
  const auto before = now();
  auto first = complete_onboarding(profile_);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->completed_at);
  EXPECT_GE(std::stoll(*first->completed_at), before);
  EXPECT_LE(std::stoll(*first->completed_at), now());
  EXPECT_EQ(read_file(file()),
            R"({"completed":true,"completed_at":")" + *first->completed_at + R"("})");

  auto second = complete_onboarding(profile_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_GE(std::stoll(*second->completed_at), std::stoll(*first->completed_at));
  EXPECT_EQ(read_file(file()),
            R"({"completed":true,"completed_at":")" + *second->completed_at + R"("})");
  EXPECT_EQ(onboarding_state(profile_).value(), second.value());
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
}

TEST_F(Onboarding, CompletingReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  write_file(root() / "precious", "the user's own file");
  fs::create_directories(data());
  fs::create_symlink(root() / "precious", file());

  auto completed = complete_onboarding(profile_);
  ASSERT_TRUE(completed) << completed.error();
  EXPECT_EQ(read_file(root() / "precious"), "the user's own file");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
  EXPECT_EQ(onboarding_state(profile_).value(), completed.value());
}

TEST_F(Onboarding, CompletingCreatesTheDataFolderOrReportsWhyNot) {
  ScopedEnv nested("RUVO_LOCAL_DATA", (root() / "a/b/c").string());
  ASSERT_TRUE(complete_onboarding(profile_));
  EXPECT_TRUE(fs::is_regular_file(root() / "a/b/c/onboarding.json"));
  EXPECT_EQ(fs::status(root() / "a/b/c").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(root() / "a/b/c/onboarding.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  write_file(root() / "blocker", "");
  ScopedEnv blocked("RUVO_LOCAL_DATA", (root() / "blocker/data").string());
  EXPECT_EQ(complete_onboarding(profile_).error(), "Not a directory");
}

TEST(OnboardingJson, CompletedComesFirstAndAMissingTimeIsNull) {
  EXPECT_EQ(to_json(OnboardingState{}), R"({"completed":false,"completed_at":null})");
  EXPECT_EQ(to_json(OnboardingState{true, "42"}), R"({"completed":true,"completed_at":"42"})");
  const nlohmann::json json = OnboardingState{true, "42"};
  EXPECT_EQ(json["completed_at"], "42");
}

}  // namespace
}  // namespace ruvo
