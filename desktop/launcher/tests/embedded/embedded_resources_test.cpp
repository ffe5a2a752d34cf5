#include "core/embedded_resources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "html_scan.hpp"

namespace ruvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(HtmlScan, StyleElementsGetTheNoncePlaceholderAndInlineScriptsAreCollected) {
  struct Case {
    std::string_view html;
    std::string_view stored;
    std::vector<std::string> inline_scripts;
  };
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
  EXPECT_THAT(listing,
              ElementsAre("/data.json application/json", "/index.html text/html; charset=utf-8",
                          "/logo.svg image/svg+xml", "/main.js text/javascript; charset=utf-8",
                          "/sub/index.html text/html; charset=utf-8"));
  EXPECT_THAT(table.script_hashes,
              ElementsAre("'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY='"));

  const EmbeddedAsset* page = resolve_asset(table, "/");
  ASSERT_NE(page, nullptr);
  EXPECT_THAT(page->inline_script_hashes,
              ElementsAre("'sha256-UYqhhx1ITv4a8eJxeaQqjV3JqWwmHXE1wwCzAf746Jg='"));
}

TEST(GeneratedTable, ServedPageIsTheFileWithAFreshStyleNonce) {
  const AssetTable& table = embedded::launcher_assets();
  AssetResponse response = serve_asset(table, "/unknown");
  ASSERT_EQ(response.status, 200);

  std::smatch nonce;
  ASSERT_TRUE(
      std::regex_search(response.body, nonce, std::regex("<STYLE nonce=\"([0-9a-f]{32})\"")));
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
  EXPECT_THAT(*response.content_security_policy,
              HasSubstr("script-src 'self' 'unsafe-inline' "
                        "'sha256-ogmL2SsQv4uBbSS3VWsc6MSah50TBIkGXvEFHBfgQvY=' "
                        "'sha256-UYqhhx1ITv4a8eJxeaQqjV3JqWwmHXE1wwCzAf746Jg='; "
                        "style-src 'self' 'unsafe-inline' 'nonce-" +
                        nonce[1].str() + "'; "));

  AssetResponse script = serve_asset(table, "/main.js");
  EXPECT_EQ(script.body, "export const answer = 42;\n");
  EXPECT_FALSE(script.content_security_policy.has_value());
}

TEST(GeneratedTable, CompiledInPermissionsLoad) {
  const PermissionConfig& config = embedded::permission_config();
  EXPECT_EQ(config.permission_sets.size(), 10u);
  EXPECT_EQ(config.capabilities.size(), 1u);
  Result<CommandPermissions> permissions = CommandPermissions::load(config);
  ASSERT_TRUE(permissions) << permissions.error();
  EXPECT_TRUE(permissions->authorize("main", "http://127.0.0.1:3000", "set_openai_key"));
  EXPECT_FALSE(permissions->authorize("other", "http://127.0.0.1:3000", "set_openai_key"));
}

}  // namespace
}  // namespace ruvo
