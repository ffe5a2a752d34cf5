/*
 * Fills the launcher page's real index.html with the texts for a profile and checks that the
 * configured values end up in the elements meant for them.
 */
#include "core/launcher_page.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "build_config.hpp"
#include "core/paths.hpp"
#include "runtime_test_support.hpp"

namespace ruvo {
namespace {

using namespace runtime_testing;

class LauncherPage : public RuntimeFixture {};

// The page as it is served: the source's index.html with the launcher's texts filled in.
TEST_F(LauncherPage, ServedPageCarriesTheConfiguredDownloadAddressAndTheDataFolder) {
  // Read from the source tree, so the test needs that tree at the path fixed when it was built.
  std::ifstream in(std::filesystem::path(build::kBuildSourceDir) / "../ui/index.html");
  ASSERT_TRUE(in) << "the launcher page's source";
  std::stringstream source;
  source << in.rdbuf();

  const std::string served = fill_page_texts(source.str(), launcher_page_texts(profile_));
  // Searching for the whole element, tags and id included, proves that the text landed in the
  // right place and that nothing else is left inside it.
  EXPECT_NE(served.find(std::string("<span id=\"docker-download\" hidden>") +
                        build::kDockerDownload + "</span>"),
            std::string::npos);
  EXPECT_NE(served.find("<code id=\"data-folder\">" + shown_data_folder(profile_) + "</code>"),
            std::string::npos);
}

}  // namespace
}  // namespace ruvo
