/*
 * Checks the permission rules that decide which window and page may call which command, both with
 * the launcher's real configuration and with small broken or partial ones. Set and capability
 * texts go into CommandPermissions::load, which gives either the rules or an error text; authorize
 * then judges a window label, an origin and a command. The fixture loads the JSON files of the
 * source tree, so editing those files can fail tests here without any code change. URL patterns
 * are tested separately.
 */
#include "core/capability.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "core/command_table.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

// Reads only the .json files directly inside the folder, not those in subfolders. A missing folder
// makes directory_iterator throw.
std::vector<std::string> read_json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // directory_iterator gives no fixed order; sorting makes each run load the files, and report
  // errors, in the same order.
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (const fs::path& file : files) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  return texts;
}

// The configuration files the launcher compiles in, read from the source tree.
class LauncherPermissions : public ::testing::Test {
 protected:
  // The views in sets_ and capabilities_ point into the text vectors, so those strings must not
  // change or move while the views are in use. The text members are initialised before this body
  // runs.
  LauncherPermissions() {
    sets_.assign(set_texts_.begin(), set_texts_.end());
    capabilities_.assign(capability_texts_.begin(), capability_texts_.end());
    Result<CommandPermissions> loaded = CommandPermissions::load({sets_, capabilities_});
    if (loaded) {
      permissions_ = std::move(loaded).value();
    } else {
      // The ASSERT macros return from the function, which a constructor does not allow, so a
      // failed load is recorded this way. permissions_ then stays default-constructed and the test
      // body still runs.
      ADD_FAILURE() << loaded.error();
    }
  }

  // Has to stay declared above the two text vectors: members are initialised in declaration order,
  // and both build their folder paths from it.
  const fs::path launcher_ = build::kBuildSourceDir;
  std::vector<std::string> set_texts_ = read_json_files(launcher_ / "permissions");
  std::vector<std::string> capability_texts_ = read_json_files(launcher_ / "capabilities");
  std::vector<std::string_view> sets_;
  std::vector<std::string_view> capabilities_;
  CommandPermissions permissions_;
};

TEST_F(LauncherPermissions, EachSetGrantsExactlyItsCommands) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"allow-ensure-install", {"ensure_install"}},
      {"allow-mcp-tunnel", {"start_mcp_tunnel", "stop_mcp_tunnel", "mcp_tunnel_status"}},
      {"allow-onboarding", {"onboarding_state", "complete_onboarding"}},
      {"allow-open-docker", {"open_docker"}},
      {"allow-open-url", {"open_url"}},
      {"allow-preflight", {"preflight"}},
      {"allow-set-google-oauth", {"set_google_oauth"}},
      {"allow-set-mcp-public-url", {"set_mcp_public_url"}},
      {"allow-set-openai-key", {"set_openai_key"}},
      {"allow-stack-control",
       {"stack_start", "stack_stop", "stack_status", "stack_open", "stack_data", "local_ui_ready",
        "show_local_ui"}},
      {"shell:allow-open", {"shell:open"}},
      {"deep-link:default", {"deep-link:get-current"}},
  };
  // Counts files, not map entries: the map lists twelve sets, the folder holds ten files. A new
  // file has to change this number, and its set needs an entry above to be checked.
  EXPECT_EQ(sets_.size(), 10u);
  for (const auto& [identifier, commands] : expected) {
    const auto* set = permissions_.permission_set(identifier);
    // Stops the test on an unknown set, since the next line dereferences the pointer.
    ASSERT_NE(set, nullptr) << identifier;
    // Order does not matter, but an extra command fails just as a missing one does, so widening a
    // set has to be written down here too.
    EXPECT_THAT(*set, UnorderedElementsAreArray(commands)) << identifier;
  }
}

TEST_F(LauncherPermissions, EveryTableCommandAndBuiltinIsCallableFromBothPagesOfTheMainWindow) {
  // Starts from the command table itself, so a command added there without a grant fails this
  // test. The two built-in commands are added by hand.
  std::vector<std::string_view> commands(command_names().begin(), command_names().end());
  commands.push_back(kShellOpenCommand);
  commands.push_back(kDeepLinkGetCurrentCommand);
  for (std::string_view command : commands) {
    for (std::string_view origin :
         {"app://localhost", "http://127.0.0.1:3000", "http://localhost:3000"}) {
      Status status = permissions_.authorize("main", origin, command);
      EXPECT_TRUE(status) << command << " from " << origin << ": " << status.error();
    }
  }
}

TEST_F(LauncherPermissions, OtherWindowsOriginsAndNamesAreRefused) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> origin;
    std::string_view command;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"other", "http://127.0.0.1:3000", "set_openai_key",
       "Command set_openai_key is not allowed for this window"},
      {"Main", "app://localhost", "stack_stop",
       "Command stack_stop is not allowed for this window"},
      {"main", "http://127.0.0.1:3001", "set_openai_key",
       "Command set_openai_key is not allowed for this page"},
      {"main", "http://127.0.0.1:30001", "stack_stop",
       "Command stack_stop is not allowed for this page"},
      {"main", "https://127.0.0.1:3000", "stack_stop",
       "Command stack_stop is not allowed for this page"},
      {"main", "http://localhost:3001", "stack_stop",
       "Command stack_stop is not allowed for this page"},
      {"main", "http://127.0.0.1", "stack_stop", "Command stack_stop is not allowed for this page"},
      {"main", "http://127.0.0.1:3000.evil.example", "stack_stop",
       "Command stack_stop is not allowed for this page"},
      {"main", "http://127.0.0.1:3000/x", "stack_stop",
       "Command stack_stop is not allowed for this page"},
      {"main", "http://user@127.0.0.1:3000", "stack_stop",
       "Command stack_stop is not allowed for this page"},
      {"main", "app://other", "stack_stop", "Command stack_stop is not allowed for this page"},
      {"main", "https://ruvo.app", "preflight", "Command preflight is not allowed for this page"},
      {"main", "null", "stack_stop", "Command stack_stop is not allowed for this page"},
      {"main", "", "stack_stop", "Command stack_stop is not allowed for this page"},
      {"main", std::nullopt, "stack_stop", "Command stack_stop is not allowed for this page"},
      {"main", "app://localhost", "foo", "Command foo not found"},
      {"main", "app://localhost", "Stack_Stop", "Command Stack_Stop not found"},
      {"main", "app://localhost", "shell:execute", "Command shell:execute not found"},
  };
  for (const Case& c : cases) {
    Status status = permissions_.authorize(c.label, c.origin, c.command);
    ASSERT_FALSE(status) << c.label << " " << c.origin.value_or("<none>") << " " << c.command;
    EXPECT_EQ(status.error(), c.refusal);
  }
}

TEST(CommandPermissionsLoad, RejectsBrokenConfiguration) {
  const std::string_view set = R"({"identifier": "allow-a", "commands": {"allow": ["a"]}})";
  struct Case {
    std::vector<std::string_view> sets;
    std::vector<std::string_view> capabilities;
    std::string_view error;
  };
  // The errors are compared in full, so each has to name the set or capability at fault once its
  // identifier is known. A lone string is not taken as a list of one: "windows": "main" is an
  // error.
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
  EXPECT_FALSE(loaded->authorize("main", "app://localhost", "a"));
  EXPECT_TRUE(loaded->authorize("main", "http://localhost:8080", "a"));
}

TEST(UrlPattern, StarMatchesAnySequence) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  // The type is named on each entry because a braced list of bare braces gives the loop no element
  // type to deduce.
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
