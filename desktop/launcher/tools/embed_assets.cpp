// Build-time generator of the embedded front end and command permissions.
//
//   embed_assets OUT.cpp --ui-root DIR [--ui FILE...] [--permission FILE...] [--capability FILE...]
//
// Writes a C++ source that defines ruvo::embedded::launcher_assets() and permission_config()
// (core/embedded_resources.hpp): every front-end file Brotli-compressed, its content type, the
// hashes of script files and of each page's inline scripts, and the permission JSON texts.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.hpp"  // the style-nonce placeholder; nothing of ruvo_core is linked
#include "html_scan.hpp"

namespace fs = std::filesystem;

namespace {

struct Inputs {
  fs::path output;
  fs::path ui_root;
  std::vector<fs::path> ui_files;
  std::vector<fs::path> permission_files;
  std::vector<fs::path> capability_files;
};

struct Asset {
  std::string key;
  std::string content_type;
  std::string compressed;
  std::size_t size = 0;
  std::vector<std::string> inline_script_hashes;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

std::string content_type_for(const fs::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
  };
  auto found = kTypes.find(lower(path.extension().string()));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

bool is_script_file(const fs::path& path) {
  std::string ext = lower(path.extension().string());
  return ext == ".js" || ext == ".mjs";
}

// "'sha256-<standard padded base64 of the digest>'", the hash source form of a policy.
std::string sha256_source(std::string_view bytes) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize digest_len = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &digest_len);
  std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(digest, digest_len), &g_free);
  return "'sha256-" + std::string(encoded.get()) + "'";
}

std::string brotli_compress(std::string_view bytes, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

Asset build_asset(const fs::path& root, const fs::path& file) {
  Asset asset;
  asset.key = "/" + fs::relative(file, root).generic_string();
  asset.content_type = content_type_for(file);
  std::string bytes = read_file(file);
  if (asset.content_type.starts_with("text/html")) {
    ruvo::tools::ScannedPage page =
        ruvo::tools::scan_html_page(bytes, ruvo::kStyleNoncePlaceholder);
    for (const std::string& script : page.inline_scripts) {
      asset.inline_script_hashes.push_back(sha256_source(script));
    }
    bytes = std::move(page.html);
  }
  asset.size = bytes.size();
  bool text = asset.content_type.starts_with("text/") || asset.content_type.ends_with("json") ||
              asset.content_type.ends_with("+xml");
  asset.compressed = brotli_compress(bytes, text);
  return asset;
}

// A narrow string literal for arbitrary bytes. Octal escapes are always three digits, so a
// following digit can never be taken into the escape.
std::string cpp_string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  out += '"';
  return out;
}

std::string byte_array(std::string_view bytes) {
  std::ostringstream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n    ";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  return out.str();
}

// A named constexpr array of string views, or nothing when the list is empty (the table then
// refers to an empty span).
std::string string_view_array(const std::string& name, const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string out = "constexpr std::string_view " + name + "[] = {\n";
  for (const std::string& item : items) out += "    " + cpp_string_literal(item) + ",\n";
  return out + "};\n";
}

std::string span_of(const std::string& name, bool empty) {
  return empty ? "std::span<const std::string_view>{}"
               : "std::span<const std::string_view>{" + name + "}";
}

std::string generate(const Inputs& inputs) {
  std::vector<Asset> assets;
  std::vector<std::string> script_hashes;
  for (const fs::path& file : inputs.ui_files) {
    assets.push_back(build_asset(inputs.ui_root, file));
    if (is_script_file(file)) script_hashes.push_back(sha256_source(read_file(file)));
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::vector<std::string> permission_texts;
  for (const fs::path& file : inputs.permission_files) permission_texts.push_back(read_file(file));
  std::vector<std::string> capability_texts;
  for (const fs::path& file : inputs.capability_files) capability_texts.push_back(read_file(file));

  std::ostringstream out;
  out << "// Generated by embed_assets at build time. Do not edit.\n"
      << "#include \"core/embedded_resources.hpp\"\n\n"
      << "namespace ruvo::embedded {\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << "\n"
        << "constexpr unsigned char kAsset" << i << "[] = {" << byte_array(assets[i].compressed)
        << "\n};\n"
        << string_view_array("kAsset" + std::to_string(i) + "InlineScripts",
                             assets[i].inline_script_hashes)
        << "\n";
  }
  out << string_view_array("kScriptHashes", script_hashes);
  if (!assets.empty()) {
    out << "constexpr EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      std::string index = std::to_string(i);
      out << "    {" << cpp_string_literal(assets[i].key) << ", "
          << cpp_string_literal(assets[i].content_type)
          << ",\n     std::span<const unsigned char>{kAsset" << index << "}, " << assets[i].size
          << ",\n     "
          << span_of("kAsset" + index + "InlineScripts", assets[i].inline_script_hashes.empty())
          << "},\n";
    }
    out << "};\n";
  }
  out << string_view_array("kPermissionSets", permission_texts)
      << string_view_array("kCapabilities", capability_texts) << "\n}  // namespace\n\n"
      << "const AssetTable& launcher_assets() {\n"
      << "  static constexpr AssetTable kTable{"
      << (assets.empty() ? "std::span<const EmbeddedAsset>{}"
                         : "std::span<const EmbeddedAsset>{kAssets}")
      << ", " << span_of("kScriptHashes", script_hashes.empty()) << "};\n"
      << "  return kTable;\n}\n\n"
      << "const PermissionConfig& permission_config() {\n"
      << "  static constexpr PermissionConfig kConfig{"
      << span_of("kPermissionSets", permission_texts.empty()) << ", "
      << span_of("kCapabilities", capability_texts.empty()) << "};\n"
      << "  return kConfig;\n}\n\n"
      << "}  // namespace ruvo::embedded\n";
  return out.str();
}

Inputs parse_arguments(int argc, char** argv) {
  if (argc < 2) throw std::runtime_error("usage: embed_assets OUT.cpp --ui-root DIR [...]");
  Inputs inputs;
  inputs.output = argv[1];
  std::vector<fs::path>* list = nullptr;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--ui-root") {
      if (++i == argc) throw std::runtime_error("--ui-root needs a directory");
      inputs.ui_root = argv[i];
    } else if (arg == "--ui") {
      list = &inputs.ui_files;
    } else if (arg == "--permission") {
      list = &inputs.permission_files;
    } else if (arg == "--capability") {
      list = &inputs.capability_files;
    } else if (list != nullptr) {
      list->emplace_back(arg);
    } else {
      throw std::runtime_error("unexpected argument " + std::string(arg));
    }
  }
  if (!inputs.ui_files.empty() && inputs.ui_root.empty()) {
    throw std::runtime_error("--ui-root is required with --ui");
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Inputs inputs = parse_arguments(argc, argv);
    std::string source = generate(inputs);
    // Written through a temporary file so an interrupted run never leaves half a source behind.
    fs::path temporary = inputs.output;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, inputs.output);
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
