#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/schemes.hpp"

namespace ruvo {

// Written into the nonce attribute of every style element of an HTML page at build time and
// replaced by a fresh nonce in each response. Chosen so that no real page text contains it.
inline constexpr std::string_view kStyleNoncePlaceholder = "ruvo-style-nonce-8c1d54e7f02b9a36";

// One file of the front-end directory, compiled into the executable.
struct EmbeddedAsset {
  std::string_view path;                  // below the front-end directory, with a leading "/"
  std::string_view content_type;          // e.g. "text/html; charset=utf-8"
  std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed
  std::size_t size = 0;                   // the file's size before compression
  // For an HTML page: the CSP hash source of each non-empty inline script element.
  std::span<const std::string_view> inline_script_hashes;
};

// The immutable table built from the front-end directory, with the hashes of its script files
// ("'sha256-<base64>'", one per .js/.mjs file).
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_hashes;
};

// What the asset scheme answers to one request.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // Sent as the Content-Security-Policy header; HTML pages only.
  std::optional<std::string> content_security_policy;
};

bool is_html_content_type(std::string_view content_type);

// The first of path, path + ".html", path + "/index.html" and "/index.html" that the table holds,
// or null when it holds none of them. `path` is the request's path without query or fragment.
const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path);

// The asset's original bytes. Fails on corrupt data or on output beyond the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The configured policy (seven directives, the last forbidding frames), before any page's hashes
// and nonce are added.
std::string configured_content_security_policy();

// The configured policy completed for one HTML page: the script hashes added to script-src and
// `'nonce-<style_nonce>'` to style-src.
std::string complete_content_security_policy(std::span<const std::string_view> script_hashes,
                                             std::span<const std::string_view> inline_script_hashes,
                                             std::string_view style_nonce);

// A fresh nonce from the system's CSPRNG: 128 bits written as 32 lower-case hex digits.
Result<std::string> random_nonce();

// A text the launcher fills in when it serves its pages: the content of the element whose id
// attribute is `element_id` (an element holding text only) becomes `text`. The markup's own text
// stays where no element has the id.
struct PageText {
  std::string_view element_id;
  std::string text;
};

// Writes each text into the page, HTML-escaped.
std::string fill_page_texts(std::string html, std::span<const PageText> texts);

// Serves a request of the asset scheme. An HTML page gets a fresh style nonce written over every
// placeholder, the given texts filled in and its completed policy; other assets carry no policy.
// Answers 404 when nothing resolves and 500 (with the reason as a plain-text body) when the asset
// cannot be produced.
AssetResponse serve_asset(const AssetTable& table, std::string_view path,
                          std::span<const PageText> texts = {});

}  // namespace ruvo
