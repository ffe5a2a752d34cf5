#pragma once

#include <string_view>
#include <vector>

#include "core/assets.hpp"
#include "core/platform_profile.hpp"

namespace ruvo {

// The launcher page's elements the launcher fills in as it serves the page.
inline constexpr std::string_view kDataFolderElement = "data-folder";          // the footnote
inline constexpr std::string_view kDockerDownloadElement = "docker-download";  // read by main.js

// The texts for one load of the launcher page: the data folder in use, read afresh, and the
// Docker Desktop download address the build was configured with, so the page has no copy of its
// own.
std::vector<PageText> launcher_page_texts(const PlatformProfile& profile);

}  // namespace ruvo
