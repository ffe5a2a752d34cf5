#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ruvo::tools {

// An HTML page as it is stored in the executable.
struct ScannedPage {
  // The page with `nonce="<placeholder>"` added to every style element's start tag.
  std::string html;
  // The text of every non-empty inline script element (no src attribute), in document order.
  std::vector<std::string> inline_scripts;
};

// Walks the page's markup the way a browser splits it into elements: comments are skipped, and the
// text of script and style elements runs to their end tag whatever it contains.
ScannedPage scan_html_page(std::string_view html, std::string_view style_nonce_placeholder);

}  // namespace ruvo::tools
