/*
 * Checks that permission sets and capabilities, given as JSON texts, load into one object that
 * says whether a window at an address may run a command. Loading gives either that object or an
 * error text, so the tests check which one they got before using it. The pattern test calls the
 * matcher directly, with no configuration loaded.
 */
#include "core/capability.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo {
namespace {

TEST(CommandPermissionsLoad, RejectsBrokenConfiguration) {
  // A well-formed set: given twice it makes the duplicate, given once it lets loading get as far
  // as the capability's own fault.
  const std::string_view set = R"({"identifier": "allow-a", "commands": {"allow": ["a"]}})";
  struct Case {
    std::vector<std::string_view> sets;
    std::vector<std::string_view> capabilities;
    std::string_view error;
  };
  const Case cases[] = {
      {{"not json"}, {}, "Malformed permission set: not a JSON object"},
      {{R"({"commands": {"allow": []}})"}, {}, "Malformed permission set: no identifier"},
      {{R"({"identifier": "allow-b", "commands": {"allow": [1]}})"},
       {},
       "Permission set allow-b: \"allow\" must be a list of strings"},
      {{set, set}, {}, "Permission set allow-a is defined twice"},
      {{set},
       {R"({"identifier": "c", "windows": ["main"], "permissions": ["allow-z"]})"},
       "Capability c names unknown permission allow-z"},
      {{set},
       {R"({"identifier": "c", "windows": "main", "permissions": []})"},
       "Capability c: \"windows\" must be a list of strings"},
  };
  for (const Case& c : cases) {
    Result<CommandPermissions> loaded = CommandPermissions::load({c.sets, c.capabilities});
    // Ends the whole test at the first case that loads, because the next line reads an error.
    ASSERT_FALSE(loaded) << c.error;
    EXPECT_EQ(loaded.error(), c.error);
  }
}

TEST(CommandPermissionsLoad, CapabilityWithoutLocalGrantsNothingToTheLauncherPages) {
  const std::vector<std::string_view> sets = {
      R"({"identifier": "allow-a", "commands": {"allow": ["a"]}})"};
  const std::vector<std::string_view> capabilities = {
      R"({"identifier": "c", "windows": ["main"], "remote": {"urls": ["http://localhost:*"]},
          "permissions": ["allow-a"]})"};
  Result<CommandPermissions> loaded = CommandPermissions::load({sets, capabilities});
  ASSERT_TRUE(loaded) << loaded.error();
  // Window and command both match here; the address alone decides, as the capability lists only
  // remote ones.
  EXPECT_FALSE(loaded->authorize("main", "app://localhost", "a"));
  EXPECT_TRUE(loaded->authorize("main", "http://localhost:8080", "a"));
}

TEST(UrlPattern, StarMatchesAnySequence) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:3000/*", "http://127.0.0.1:3000/", true},
           Case{"http://127.0.0.1:3000/*", "http://127.0.0.1:3000/chat/a?b", true},
           Case{"http://127.0.0.1:3000/*", "http://127.0.0.1:30001/", false},
           Case{"http://127.0.0.1:3000/*", "http://127.0.0.1:3000", false},
           Case{"http://*.example/*", "http://a.b.example/", true},
           Case{"http://*.example/*", "http://example/", false},
           Case{"*", "", true},
           Case{"a*b*c", "aXbYbZc", true},
           Case{"a*b*c", "aXcYb", false},
       }) {
    EXPECT_EQ(url_pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
  }
}

}  // namespace
}  // namespace ruvo
