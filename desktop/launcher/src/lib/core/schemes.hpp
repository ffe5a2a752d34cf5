#pragma once

#include <string_view>

#include "build_config.hpp"

// The launcher's schemes and the addresses built on them, named once for the core, the shell and
// every backend.
namespace ruvo {

// The launcher's own pages are served under this scheme and origin; the capability check treats
// the origin as the local context.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";
// The main window's first page.
inline constexpr std::string_view kStartPage = "app://localhost/index.html";

// The command bridge: pages call `POST ipc://localhost/<command>`.
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kBridgeAddress = "ipc://localhost/";

// Sign-in callbacks come back as addresses of this scheme; the desktop entry and the macOS bundle
// register it from the same build setting.
inline constexpr std::string_view kDeepLinkScheme = build::kUrlScheme;

static_assert(kAssetOrigin.substr(0, kAssetScheme.size()) == kAssetScheme);
static_assert(kStartPage.substr(0, kAssetOrigin.size()) == kAssetOrigin);
static_assert(kBridgeAddress.substr(0, kBridgeScheme.size()) == kBridgeScheme);

}  // namespace ruvo
