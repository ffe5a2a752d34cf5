/*
 * Answers page requests from a table of Brotli-compressed files held in memory. A request path is
 * resolved to an asset and the asset is decompressed whole. An HTML page then gets a nonce drawn
 * for this response, written both into the page and into the policy sent with it, so the two must
 * come from the same draw. The policy starts from a fixed list of directives, is extended with
 * script hashes and the nonce, and is joined into one header value. Nothing is kept between
 * requests, and failures become plain-text answers.
 */
#include "core/assets.hpp"

#include <brotli/decode.h>
// clang-format off
#include <sys/types.h>  // before sys/random.h, which needs it on macOS
#include <sys/random.h>
// clang-format on
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "build_config.hpp"
#include "core/system_error.hpp"

namespace ruvo {
namespace {

// Sources stay a list until the policy is joined, so that hashes and a nonce can be added to one
// directive without editing policy text.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Builds a new list on each call, so a caller can append one page's sources without changing
// another page's policy.
std::vector<Directive> configured_directives() {
  const std::string domain = build::kProductDomain;
  return {
      {"default-src", {"'self'", "ipc:", "http://ipc.localhost"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "https:", "http://127.0.0.1:*", "http://localhost:*"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", "http://127.0.0.1:*", "http://localhost:*",
        "https://" + domain, "https://*." + domain}},
      {"frame-src", {"'self'", "http://127.0.0.1:*", "http://localhost:*"}},
      // The launcher's pages carry the command grant of their origin: no page may lay them in a
      // frame under its own controls, where one click on a decoy would be a click on them.
      {"frame-ancestors", {"'none'"}},
  };
}

// Separators go between directives, not after the last: two of them give "script-src 'self';
// style-src 'self'".
std::string join_policy(const std::vector<Directive>& directives) {
  std::string policy;
  for (const Directive& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const std::string& source : directive.sources) policy += " " + source;
  }
  return policy;
}

// The reference points into the vector, so it holds only until another directive is added. A name
// that is missing is appended with no sources.
Directive& directive_named(std::vector<Directive>& directives, std::string_view name) {
  for (Directive& directive : directives) {
    if (directive.name == name) return directive;
  }
  return directives.emplace_back(Directive{std::string(name), {}});
}

// Copies the gaps between matches and resumes after each match, so the text put in place of `from`
// is not searched again. `from` must not be empty, or the search would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Works from the source one character at a time, so the ampersand that begins an escape is not
// escaped again. Both quote characters are covered, which fill_page_texts relies on.
std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

AssetResponse plain_response(int status, std::string body) {
  return AssetResponse{.status = status,
                       .content_type = "text/plain; charset=utf-8",
                       .body = std::move(body),
                       .content_security_policy = std::nullopt};
}

}  // namespace

// A prefix test, so a charset parameter after the type still counts as HTML.
bool is_html_content_type(std::string_view content_type) {
  return content_type.starts_with("text/html");
}

const EmbeddedAsset* resolve_asset(const AssetTable& table, std::string_view path) {
  auto find = [&table](std::string_view key) -> const EmbeddedAsset* {
    for (const EmbeddedAsset& asset : table.assets) {
      if (asset.path == key) return &asset;
    }
    return nullptr;
  };
  // For "/settings" this tries "/settings", "/settings.html", "/settings/index.html" and then
  // "/index.html". Because of the last entry an unknown path gets the start page, and null comes
  // back only from a table without one.
  const std::string candidates[] = {std::string(path), std::string(path) + ".html",
                                    std::string(path) + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (const EmbeddedAsset* asset = find(candidate)) return asset;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("Out of memory decompressing " + std::string(asset.path));

  // The recorded size bounds the output: a stream that wants to write more is refused rather
  // than trusted.
  std::string out(asset.size, '\0');
  // The decoder moves these counts and pointers forward as it works; what remains in the counts
  // shows whether both buffers were used up.
  std::size_t available_in = asset.brotli.size();
  const std::uint8_t* next_in = asset.brotli.data();
  std::size_t available_out = out.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                             &available_out, &next_out, nullptr);

  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // A stream can end properly and still leave output unwritten or input unread. With a
      // recorded size of 10 and a stream yielding 8 bytes, available_out is 2 and the asset is
      // refused.
      if (available_out != 0 || available_in != 0) {
        return fail("Embedded asset " + std::string(asset.path) + " does not match its size");
      }
      return out;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      return fail("Embedded asset " + std::string(asset.path) + " is larger than recorded");
    // The whole input was handed over in one call, so a request for more means the data ends
    // early.
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return fail("Embedded asset " + std::string(asset.path) + " is truncated");
    case BROTLI_DECODER_RESULT_ERROR:
    default:
      return fail("Embedded asset " + std::string(asset.path) + " is corrupt: " +
                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

std::string configured_content_security_policy() {
  return join_policy(configured_directives());
}

std::string complete_content_security_policy(std::span<const std::string_view> script_hashes,
                                             std::span<const std::string_view> inline_script_hashes,
                                             std::string_view style_nonce) {
  std::vector<Directive> directives = configured_directives();
  // Both insertions finish before directive_named is called again, since that call may grow the
  // vector and leave this reference dangling.
  Directive& script_src = directive_named(directives, "script-src");
  script_src.sources.insert(script_src.sources.end(), script_hashes.begin(), script_hashes.end());
  script_src.sources.insert(script_src.sources.end(), inline_script_hashes.begin(),
                            inline_script_hashes.end());
  // Browsers that support nonces ignore 'unsafe-inline' in a directive that carries one, so inline
  // style elements then depend on this value.
  directive_named(directives, "style-src")
      .sources.push_back("'nonce-" + std::string(style_nonce) + "'");
  return join_policy(directives);
}

Result<std::string> random_nonce() {
  std::array<unsigned char, 16> bytes{};
  // getentropy fills up to 256 bytes at once from the system's random source, on Linux and macOS
  // alike, and waits for that source to be seeded.
  if (::getentropy(bytes.data(), bytes.size()) != 0) {
    return fail("Failed drawing a nonce: " + system_error_text(errno));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string nonce;
  for (unsigned char byte : bytes) {
    // High half first: the byte 0x3f gives "3f", and 0x05 keeps its leading zero as "05".
    nonce += kHex[byte >> 4];
    nonce += kHex[byte & 0x0f];
  }
  return nonce;
}

std::string fill_page_texts(std::string html, std::span<const PageText> texts) {
  for (const PageText& text : texts) {
    // The leading space rules out attributes such as data-id, and the closing quote rules out
    // longer ids. Texts already filled in cannot match either, because their quotes were escaped.
    const std::string attribute = " id=\"" + std::string(text.element_id) + "\"";
    const std::size_t at = html.find(attribute);
    if (at == std::string::npos) continue;
    const std::size_t content = html.find('>', at + attribute.size());
    if (content == std::string::npos) continue;
    const std::size_t end = html.find('<', content + 1);
    if (end == std::string::npos) continue;
    // Replaces what lies strictly between the two brackets; for an empty element the length is
    // zero and the text is simply inserted.
    html.replace(content + 1, end - content - 1, html_escaped(text.text));
  }
  return html;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path,
                          std::span<const PageText> texts) {
  const EmbeddedAsset* asset = resolve_asset(table, path);
  if (asset == nullptr) return plain_response(404, "Not found");

  Result<std::string> body = decompress_asset(*asset);
  if (!body) return plain_response(500, body.error());

  AssetResponse response{.status = 200,
                         .content_type = std::string(asset->content_type),
                         .body = std::move(body).value(),
                         .content_security_policy = std::nullopt};
  if (is_html_content_type(asset->content_type)) {
    Result<std::string> nonce = random_nonce();
    // Without a nonce the page is withheld altogether, since neither its styles nor its policy
    // could be completed.
    if (!nonce) return plain_response(500, nonce.error());
    // The nonce goes in before the texts, so a text that happens to contain the placeholder is
    // left alone and does not receive the nonce.
    response.body =
        fill_page_texts(replace_all(response.body, kStyleNoncePlaceholder, *nonce), texts);
    response.content_security_policy =
        complete_content_security_policy(table.script_hashes, asset->inline_script_hashes, *nonce);
  }
  return response;
}

}  // namespace ruvo
