/*
 * Checks how embedded pages and scripts are looked up, decompressed, filled in and served. The
 * tests compress small bodies with Brotli, put them in an in-memory asset table and run requests
 * against it, then compare status, type, body and content security policy. A served page carries a
 * new nonce in both its markup and its policy, so the tests read the nonce from the body first and
 * build the expected policy from it. Script hashes are plain table entries here and are expected
 * verbatim in the policy.
 */
#include "core/assets.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "build_config.hpp"

namespace ruvo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<unsigned char> brotli(std::string_view bytes) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
  // Goes in as the buffer's capacity and comes back as the number of bytes written; the buffer
  // starts at the encoder's worst case and is cut to that number below.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
  out.resize(size);
  return out;
}

const std::string kPage = std::string("<!doctype html><style nonce=\"") +
                          std::string(kStyleNoncePlaceholder) +
                          "\">body{}</style><script type=\"module\" src=\"/main.js\"></script>";
const std::string kScript = "console.log('launcher');";
const std::string kDocsPage = "<p>docs</p>";
const std::string kDomain = build::kProductDomain;

// A table shaped like the generated one: a page with one inline script hash, its script, and a
// page in a folder.
struct FixtureTable {
  std::vector<unsigned char> page = brotli(kPage);
  std::vector<unsigned char> script = brotli(kScript);
  std::vector<unsigned char> docs = brotli(kDocsPage);
  std::vector<std::string_view> page_inline_hashes = {"'sha256-inline='"};
  std::vector<std::string_view> script_hashes = {"'sha256-mainjs='"};
  // Members are initialised in declaration order, so the compressed bodies and hash lists must
  // stay above this list, and this list above the table. TableWithoutAPageAnswersNotFound takes
  // the script by its index, 2, so reordering the entries changes that test.
  std::vector<EmbeddedAsset> assets = {
      {"/docs/index.html", "text/html; charset=utf-8", docs, kDocsPage.size(), {}},
      {"/index.html", "text/html; charset=utf-8", page, kPage.size(), page_inline_hashes},
      {"/main.js", "text/javascript; charset=utf-8", script, kScript.size(), {}},
  };
  AssetTable table{assets, script_hashes};
};

// Returns the nonce of the first style element in the body. Without a match the expectation fails
// but the test goes on with an empty nonce.
std::string style_nonce_of(const std::string& body) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(body, match, std::regex("<style nonce=\"([^\"]*)\">")));
  return match.size() > 1 ? match[1].str() : "";
}

// Compares the whole text, so the order of directives and of the sources within them counts too.
// The product domain comes from the build configuration, once bare and once as a wildcard for its
// subdomains.
TEST(AssetPolicy, ConfiguredPolicyHasItsDirectivesInOrder) {
  EXPECT_EQ(configured_content_security_policy(),
            "default-src 'self' ipc: http://ipc.localhost; "
            "script-src 'self' 'unsafe-inline'; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https: http://127.0.0.1:* http://localhost:*; "
            "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* http://localhost:* "
            "https://" +
                kDomain + " https://*." + kDomain +
                "; frame-src 'self' http://127.0.0.1:* http://localhost:*"
                "; frame-ancestors 'none'");
}

TEST(AssetPolicy, ServedPageCarriesHashesAndTheNonceOfItsStyleElement) {
  FixtureTable fixture;
  AssetResponse first = serve_asset(fixture.table, "/");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  EXPECT_THAT(first.body, Not(HasSubstr(kStyleNoncePlaceholder)));

  const std::string nonce = style_nonce_of(first.body);
  // The nonce must be exactly 32 lowercase hex digits; the pattern has to match the whole string,
  // so an empty or longer nonce fails.
  EXPECT_THAT(nonce, ::testing::MatchesRegex("[0-9a-f]{32}"));
  ASSERT_TRUE(first.content_security_policy.has_value());
  // The table's script hashes come before the page's own inline hashes, both after the configured
  // script sources; the nonce is added to the style sources only.
  EXPECT_EQ(*first.content_security_policy,
            "default-src 'self' ipc: http://ipc.localhost; "
            "script-src 'self' 'unsafe-inline' 'sha256-mainjs=' 'sha256-inline='; "
            "style-src 'self' 'unsafe-inline' 'nonce-" +
                nonce +
                "'; "
                "img-src 'self' data: https: http://127.0.0.1:* http://localhost:*; "
                "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* "
                "http://localhost:* https://" +
                kDomain + " https://*." + kDomain +
                "; "
                "frame-src 'self' http://127.0.0.1:* http://localhost:*; "
                "frame-ancestors 'none'");

  // Both request paths lead to the same page, so a differing nonce shows that it is made anew for
  // each response and not once per asset.
  AssetResponse second = serve_asset(fixture.table, "/index.html");
  const std::string second_nonce = style_nonce_of(second.body);
  EXPECT_NE(second_nonce, nonce);
  EXPECT_THAT(*second.content_security_policy, HasSubstr("'nonce-" + second_nonce + "'"));
}

// The nonce is read from the first style element, and comparing the whole body then proves that
// the second one got the same value. A policy names one nonce, so a differing second element would
// not match it.
TEST(AssetPolicy, EveryPlaceholderInAPageGetsTheSameNonce) {
  const std::string page = "<style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                           "\"></style><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                           "\"></style>";
  std::vector<unsigned char> compressed = brotli(page);
  std::vector<EmbeddedAsset> assets = {
      {"/index.html", "text/html; charset=utf-8", compressed, page.size(), {}}};
  AssetResponse response = serve_asset(AssetTable{assets, {}}, "/");
  const std::string nonce = style_nonce_of(response.body);
  EXPECT_EQ(response.body,
            "<style nonce=\"" + nonce + "\"></style><style nonce=\"" + nonce + "\"></style>");
}

TEST(PageTexts, FillTheNamedElementEscapedAndLeaveOtherMarkupAlone) {
  // The first id merely begins with the wanted one and must not match, while the wanted id follows
  // another attribute and must still be found.
  const std::string page =
      "<p id=\"data-folder-note\">keep</p><code class=\"x\" id=\"data-folder\">~/Mac</code>"
      "<code id=\"other\">other</code>";
  struct Case {
    std::string text;
    std::string filled;
  };
  // The second case covers the five escaped characters: an ampersand becomes &amp; once, and those
  // of the other entities are not escaped again. The empty text clears the element, so "~/Mac"
  // does not survive.
  const Case cases[] = {
      {"~/.local/share/Ruvo", "~/.local/share/Ruvo"},
      {"/data/<b>&\"'>", "/data/&lt;b&gt;&amp;&quot;&#39;&gt;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // No element has the id "absent", so its text must change nothing.
    const PageText texts[] = {{"data-folder", c.text}, {"absent", "never written"}};
    EXPECT_EQ(fill_page_texts(page, texts),
              "<p id=\"data-folder-note\">keep</p><code class=\"x\" id=\"data-folder\">" +
                  c.filled + "</code><code id=\"other\">other</code>");
  }

  // Only pages are filled in; a script that happens to hold the attribute stays as it is.
  const std::string script = "const html = '<code id=\"data-folder\">x</code>';";
  std::vector<unsigned char> compressed_page = brotli(page);
  std::vector<unsigned char> compressed_script = brotli(script);
  std::vector<EmbeddedAsset> assets = {
      {"/index.html", "text/html; charset=utf-8", compressed_page, page.size(), {}},
      {"/main.js", "text/javascript; charset=utf-8", compressed_script, script.size(), {}}};
  const PageText texts[] = {{"data-folder", "~/.local/share/Ruvo"}};
  EXPECT_THAT(serve_asset(AssetTable{assets, {}}, "/", texts).body,
              HasSubstr("id=\"data-folder\">~/.local/share/Ruvo</code>"));
  EXPECT_EQ(serve_asset(AssetTable{assets, {}}, "/main.js", texts).body, script);
}

TEST(AssetResolution, PathsResolveInOrderAndFallBackToThePage) {
  FixtureTable fixture;
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // "/index" finds its page by gaining ".html", and "/docs" by gaining "/index.html". "/docs/"
  // with its trailing slash does not reach the folder's page but falls back to the main one, as
  // unknown and empty paths do.
  for (const Case& c : {Case{"/", "/index.html"}, Case{"/index", "/index.html"},
                        Case{"/index.html", "/index.html"}, Case{"/main.js", "/main.js"},
                        Case{"/docs", "/docs/index.html"}, Case{"/docs/", "/index.html"},
                        Case{"/no/such/file.css", "/index.html"}, Case{"", "/index.html"}}) {
    const EmbeddedAsset* asset = resolve_asset(fixture.table, c.request);
    // Stops the test on a null result, which the next line would dereference.
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
}

TEST(AssetResolution, ScriptIsServedWithItsTypeAndNoPolicy) {
  FixtureTable fixture;
  AssetResponse response = serve_asset(fixture.table, "/main.js");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(response.body, kScript);
  EXPECT_FALSE(response.content_security_policy.has_value());
}

// With no "/index.html" in the table the fallback has nothing to serve, so an unknown path gives
// 404 and no policy.
TEST(AssetResolution, TableWithoutAPageAnswersNotFound) {
  FixtureTable fixture;
  std::vector<EmbeddedAsset> only_script = {fixture.assets[2]};
  AssetResponse response = serve_asset(AssetTable{only_script, {}}, "/missing");
  EXPECT_EQ(response.status, 404);
  EXPECT_FALSE(response.content_security_policy.has_value());
}

// The recorded size must match exactly: 4096 bytes recorded as 4095 or 4097 are refused, just like
// corrupt or cut-off data.
TEST(AssetDecompression, RefusesDataThatDoesNotMatchTheRecordedSize) {
  const std::string text(4096, 'x');
  std::vector<unsigned char> compressed = brotli(text);
  std::vector<unsigned char> corrupt = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  std::vector<unsigned char> truncated(compressed.begin(), compressed.begin() + 3);

  EXPECT_EQ(*decompress_asset({"/a", "text/plain", compressed, text.size(), {}}), text);
  EXPECT_FALSE(decompress_asset({"/a", "text/plain", compressed, text.size() - 1, {}}));
  EXPECT_FALSE(decompress_asset({"/a", "text/plain", compressed, text.size() + 1, {}}));
  EXPECT_FALSE(decompress_asset({"/a", "text/plain", corrupt, text.size(), {}}));
  EXPECT_FALSE(decompress_asset({"/a", "text/plain", truncated, text.size(), {}}));

  // The page is found but cannot be decompressed, so the answer is 500 rather than the 404 of an
  // unresolved path.
  std::vector<EmbeddedAsset> assets = {{"/index.html", "text/html", corrupt, 10, {}}};
  AssetResponse response = serve_asset(AssetTable{assets, {}}, "/");
  EXPECT_EQ(response.status, 500);
  EXPECT_FALSE(response.content_security_policy.has_value());
}

}  // namespace
}  // namespace ruvo
