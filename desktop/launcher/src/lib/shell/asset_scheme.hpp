#pragma once

#include <functional>
#include <string_view>

#include "core/assets.hpp"
#include "shell/backend.hpp"

namespace ruvo {

using ServeAsset = std::function<AssetResponse(std::string_view path)>;

// The handler of the launcher's asset scheme: the launcher's own pages under its origin, each
// HTML page with its completed Content-Security-Policy. Register it as secure, so the pages count
// as a secure context.
SchemeHandler asset_scheme_handler(ServeAsset serve);

}  // namespace ruvo
