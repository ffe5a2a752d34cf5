/*
 * Pairs each element the page leaves open with its text, one from the profile and one from the
 * build.
 */
#include "core/launcher_page.hpp"

#include "build_config.hpp"
#include "core/paths.hpp"

namespace ruvo {

std::vector<PageText> launcher_page_texts(const PlatformProfile& profile) {
  return {{kDataFolderElement, shown_data_folder(profile)},
          {kDockerDownloadElement, build::kDockerDownload}};
}

}  // namespace ruvo
