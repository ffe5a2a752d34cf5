/*
 * Checks the resources compiled into the launcher, from the page scanner to the permissions that
 * guard its commands. The scanner tests cover the marking of style elements and the collection of
 * inline scripts; the table tests then check the stored files, their hashes and the page as
 * served, where nonce and policy must agree. The permission tests load the embedded configuration
 * once per test through `LauncherPermissions` and ask `authorize` about window label, page origin
 * and command. One of them also reads the raw JSON, to compare what is granted with what can run.
 */
#include "core/embedded_resources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "html_scan.hpp"

namespace ruvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

TEST(HtmlScan, StyleElementsGetTheNoncePlaceholderAndInlineScriptsAreCollected) {
  struct Case {
    std::string_view html;
    std::string_view stored;
    std::vector<std::string> inline_scripts;
  };
  // The nonce goes directly after the tag name, whose case is kept, and ahead of an existing
  // nonce, since HTML parsers keep the first of two equal attributes. Text in comments and scripts
  // is left alone. A script counts as inline when it has no `src`; `data-src` is a different
  // attribute. An empty script yields nothing, but a single space is content and is collected. A
  // quoted `>` does not end a tag, `</scripts>` does not end a script, and an unclosed script runs
  // to the end of the input.
  const Case cases[] = {
      {"<style>a{}</style>", "<style nonce=\"PH\">a{}</style>", {}},
      {"<STYLE media=print>a{}</STYLE>", "<STYLE nonce=\"PH\" media=print>a{}</STYLE>", {}},
      {"<style nonce=\"mine\">a{}</style>", "<style nonce=\"PH\" nonce=\"mine\">a{}</style>", {}},
      {"<style\n>x</style >", "<style nonce=\"PH\"\n>x</style >", {}},
      {"<stylesheet><styles>", "<stylesheet><styles>", {}},
      {"<!-- <style> --><p>", "<!-- <style> --><p>", {}},
      {"<script>a()</script><script>b()</script>",
       "<script>a()</script><script>b()</script>",
       {"a()", "b()"}},
      {"<script src=\"/main.js\">ignored()</script>",
       "<script src=\"/main.js\">ignored()</script>",
       {}},
      {"<script data-src='x' type=\"module\">m()</script>",
       "<script data-src='x' type=\"module\">m()</script>",
       {"m()"}},
      {"<script title=\"a>b\">t()</script>", "<script title=\"a>b\">t()</script>", {"t()"}},
      {"<script></script><script> </script>", "<script></script><script> </script>", {" "}},
      {"<script>s = '<style>' + '</scripts>';</script>",
       "<script>s = '<style>' + '</scripts>';</script>",
       {"s = '<style>' + '</scripts>';"}},
      {"<script>never closed", "<script>never closed", {"never closed"}},
  };
  for (const Case& c : cases) {
    // "PH" takes the place of the nonce, so the expected strings show exactly where it is
    // inserted.
    tools::ScannedPage page = tools::scan_html_page(c.html, "PH");
    EXPECT_EQ(page.html, c.stored) << c.html;
    EXPECT_EQ(page.inline_scripts, c.inline_scripts) << c.html;
  }
}

TEST(GeneratedTable, HoldsEveryVisibleFileWithItsTypeAndHashes) {
  const AssetTable& table = embedded::launcher_assets();
  std::vector<std::string> listing;
  for (const EmbeddedAsset& asset : table.assets) {
    listing.push_back(std::string(asset.path) + " " + std::string(asset.content_type));
  }
  // `ElementsAre` also checks the order, which is ascending by path.
  EXPECT_THAT(listing,
              ElementsAre("/data.json application/json", "/index.html text/html; charset=utf-8",
                          "/logo.svg image/svg+xml", "/main.js text/javascript; charset=utf-8",
                          "/sub/index.html text/html; charset=utf-8"));
  // Script hashes are kept with their single quotes, in the form a policy's source list needs, so
  // they can be put in unchanged.
  EXPECT_THAT(table.script_hashes,
              ElementsAre("'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='"));

  const EmbeddedAsset* page = resolve_asset(table, "/");
  ASSERT_NE(page, nullptr);
  // The page has three script elements but one hash: the second has a `src` and the third is
  // empty.
  EXPECT_THAT(page->inline_script_hashes,
              ElementsAre("'sha256-UYqhhx1ITv4a8eJxeaQqjV3JqWwmHXE1wwCzAf746Jg='"));
}

TEST(GeneratedTable, ServedPageIsTheFileWithAFreshStyleNonce) {
  const AssetTable& table = embedded::launcher_assets();
  // A path that matches no file is answered with the start page and status 200, not with a 404.
  AssetResponse response = serve_asset(table, "/unknown");
  ASSERT_EQ(response.status, 200);

  std::smatch nonce;
  // The nonce cannot be known beforehand, so it is captured here, 32 lower-case hex digits, and
  // used in the checks of both body and policy.
  ASSERT_TRUE(
      std::regex_search(response.body, nonce, std::regex("<STYLE nonce=\"([0-9a-f]{32})\"")));
  // Everything but the nonce must match the file. The `<style>` inside the comment and the one
  // inside the script string get none.
  EXPECT_EQ(response.body,
            "<!doctype html>\n<html>\n<head>\n"
            "  <!-- <style>not a style element</style> -->\n"
            "  <STYLE nonce=\"" +
                nonce[1].str() +
                "\" media=\"screen\">body { color: red; }</STYLE>\n"
                "  <script>window.boot = \"<style>\";</script>\n"
                "  <script type=\"module\" src=\"/main.js\"></script>\n"
                "  <script></script>\n"
                "</head>\n<body><p>fixture</p></body>\n</html>\n");
  ASSERT_TRUE(response.content_security_policy.has_value());
  // The table's script hash comes first and the page's inline hash after it. The style nonce must
  // be the one in the body, or a browser would refuse the style element. Browsers that support
  // hashes and nonces ignore 'unsafe-inline' next to them.
  EXPECT_THAT(*response.content_security_policy,
              HasSubstr("script-src 'self' 'unsafe-inline' "
                        "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY=' "
                        "'sha256-UYqhhx1ITv4a8eJxeaQqjV3JqWwmHXE1wwCzAf746Jg='; "
                        "style-src 'self' 'unsafe-inline' 'nonce-" +
                        nonce[1].str() + "'; "));

  AssetResponse script = serve_asset(table, "/main.js");
  EXPECT_EQ(script.body, "export const answer = 42;\n");
  // Only the page carries a policy here; the script file is served without one.
  EXPECT_FALSE(script.content_security_policy.has_value());
}

// The permission configuration as compiled in.
class LauncherPermissions : public ::testing::Test {
 protected:
  // GoogleTest's fatal assertions cannot be used in a constructor, so a failed load is recorded
  // with `ADD_FAILURE`. The test body still runs, with `permissions_` left as default-constructed.
  LauncherPermissions() {
    Result<CommandPermissions> loaded = CommandPermissions::load(embedded::permission_config());
    if (loaded) {
      permissions_ = std::move(loaded).value();
    } else {
      ADD_FAILURE() << loaded.error();
    }
  }

  CommandPermissions permissions_;
};

TEST_F(LauncherPermissions, EachSetGrantsExactlyItsCommands) {
  // Thirteen sets are expected while the configuration holds ten, each with one identifier. The
  // remaining three therefore come from `CommandPermissions` and not from the embedded files.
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
      {"allow-shell-open", {"shell:open"}},
      {"allow-deep-link-read", {"deep-link:get-current"}},
      {"allow-diagnostics", {"diagnostics:save", "diagnostics:reveal"}},
  };
  // The counts catch a file that was added without an entry in the map above, which the loop alone
  // would not notice.
  EXPECT_EQ(embedded::permission_config().permission_sets.size(), 10u);
  EXPECT_EQ(embedded::permission_config().capabilities.size(), 2u);
  for (const auto& [identifier, commands] : expected) {
    const auto* set = permissions_.permission_set(identifier);
    ASSERT_NE(set, nullptr) << identifier;
    // The order of commands is ignored, but a missing or additional one fails.
    EXPECT_THAT(*set, UnorderedElementsAreArray(commands)) << identifier;
  }
}

TEST_F(LauncherPermissions, EveryTableCommandAndBuiltinIsCallableFromBothPagesOfTheMainWindow) {
  // The diagnostics commands are left out on purpose: the local UI page is refused them, as a
  // later test checks.
  std::vector<std::string_view> commands(command_names().begin(), command_names().end());
  commands.push_back(kShellOpenCommand);
  commands.push_back(kDeepLinkGetCurrentCommand);
  for (std::string_view command : commands) {
    for (std::string_view origin : {"app://localhost", "http://127.0.0.1:3000"}) {
      Status status = permissions_.authorize("main", origin, command);
      EXPECT_TRUE(status) << command << " from " << origin << ": " << status.error();
    }
  }
}

// The permission files, the capabilities and the command table are written apart; together they
// must name the same commands, so that nothing is granted that cannot run and nothing runs that
// no page can reach.
TEST_F(LauncherPermissions, TheCapabilitiesGrantExactlyTheTableAndTheBuiltins) {
  // Two views are collected from the capabilities: `sets_named` holds the identifiers they list,
  // and `granted` the commands behind those identifiers.
  const PermissionConfig& config = embedded::permission_config();
  std::set<std::string> sets_named;
  std::set<std::string> granted;
  for (std::string_view text : config.capabilities) {
    const auto capability = nlohmann::json::parse(text);
    for (const auto& identifier : capability.at("permissions")) {
      sets_named.insert(identifier.get<std::string>());
      const auto* set = permissions_.permission_set(identifier.get<std::string>());
      // An identifier that no set defines would grant nothing, so it has to fail here before `set`
      // is dereferenced.
      ASSERT_NE(set, nullptr) << identifier;
      // As `granted` is a set, a command granted by both capabilities counts once.
      granted.insert(set->begin(), set->end());
    }
  }
  std::vector<std::string> runnable(command_names().begin(), command_names().end());
  runnable.insert(runnable.end(), kBuiltinCommands.begin(), kBuiltinCommands.end());
  // Works in both directions: a granted command that cannot run fails, and so does a runnable one
  // that no capability grants.
  EXPECT_THAT(granted, UnorderedElementsAreArray(runnable));

  // The comparison above sees only sets that a capability names. A set left out everywhere would
  // go unnoticed if its commands were granted through another one.
  for (std::string_view text : config.permission_sets) {
    const std::string identifier = nlohmann::json::parse(text).at("identifier");
    EXPECT_TRUE(sets_named.contains(identifier)) << identifier << " is granted by no capability";
  }
}

// The stack serves 127.0.0.1 only; the name localhost leads to ::1 first, where any program may
// listen, so nothing is granted to it. The diagnostics file is the launcher page's alone.
TEST_F(LauncherPermissions, LocalhostOnTheLocalUiPortAndDiagnosticsFromPagesAreRefused) {
  for (std::string_view command : command_names()) {
    EXPECT_FALSE(permissions_.authorize("main", "http://localhost:3000", command)) << command;
  }
  // The last check uses the origin that was just accepted, so the refusal there is due to the
  // window label alone.
  for (std::string_view command : {kSaveDiagnosticsCommand, kRevealDiagnosticsCommand}) {
    EXPECT_TRUE(permissions_.authorize("main", "app://localhost", command)) << command;
    EXPECT_FALSE(permissions_.authorize("main", "http://127.0.0.1:3000", command)) << command;
    EXPECT_FALSE(permissions_.authorize("other", "app://localhost", command)) << command;
  }
}

TEST_F(LauncherPermissions, OtherWindowsOriginsAndNamesAreRefused) {
  // `origin` is optional because a request without an origin differs from one whose origin is
  // empty or the text "null"; all three are refused.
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

}  // namespace
}  // namespace ruvo
