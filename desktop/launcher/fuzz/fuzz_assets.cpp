// Requests for the launcher's own pages: any path resolves to an asset of the real embedded
// table and is served whole. Also feeds arbitrary bytes to the asset decompressor under a
// recorded size, as a damaged table would.
// Input: a request path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/assets.hpp"
#include "core/embedded_resources.hpp"

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool in_table(const ruvo::AssetTable& table, const ruvo::EmbeddedAsset* asset) {
  for (const ruvo::EmbeddedAsset& entry : table.assets) {
    if (&entry == asset) return true;
  }
  return false;
}

void check_damaged_asset(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // Up to 64 KiB recorded, so a hostile size cannot make the fuzzer itself run out of memory.
  const std::size_t recorded = (std::size_t{data[0]} << 8 | data[1]);
  const ruvo::EmbeddedAsset asset{.path = "/damaged.js",
                                  .content_type = "text/javascript",
                                  .brotli = {data + 2, size - 2},
                                  .size = recorded,
                                  .inline_script_hashes = {}};
  const auto bytes = ruvo::decompress_asset(asset);
  if (bytes && bytes->size() != recorded) broken("decompressed size differs from the record", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const ruvo::AssetTable& table = ruvo::embedded::launcher_assets();

  const ruvo::EmbeddedAsset* asset = ruvo::resolve_asset(table, path);
  if (asset == nullptr || !in_table(table, asset)) broken("path resolves to nothing", path);
  if (asset->path != path && asset->path != std::string(path) + ".html" &&
      asset->path != std::string(path) + "/index.html" && asset->path != "/index.html") {
    broken("path resolves to an unrelated asset", path);
  }

  const ruvo::AssetResponse response = ruvo::serve_asset(table, path);
  const bool html = ruvo::is_html_content_type(asset->content_type);
  // A page's size changes by the nonce written over its placeholder; other assets go out as
  // stored.
  if (response.status != 200 || response.body.empty() ||
      (!html && response.body.size() != asset->size)) {
    broken("asset not served whole", path);
  }
  if (html != response.content_security_policy.has_value()) {
    broken("policy sent with the wrong kind of asset", path);
  }
  if (response.body.find(ruvo::kStyleNoncePlaceholder) != std::string::npos) {
    broken("nonce placeholder left in the page", path);
  }

  check_damaged_asset(data, size);
  return 0;
}
