#pragma once

#include <webkit/webkit.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::gtk {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Finishes a custom-scheme request with a full HTTP response. WebKit requires exactly one finish
// per request; callers own that guarantee.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& response);

}  // namespace ruvo::gtk
