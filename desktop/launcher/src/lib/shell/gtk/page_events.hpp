#pragma once

#include <webkit/webkit.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/live_output.hpp"

namespace ruvo::gtk {

// The name of the DOM event the launcher page listens to for live output.
inline constexpr std::string_view kLiveOutputEvent = "ruvo-script-output";

// Hands a batch of output lines to the launcher page in `view`'s main frame. Nothing is sent when
// the view shows anything else (the local UI, a page on its way there): `may_receive_live_output`
// decides on the view's address, and the script checks its page's origin again before it
// dispatches. Sub-frames never see it.
void deliver_live_output(WebKitWebView* view, const std::vector<LiveLine>& batch);

// Dispatches the DOM event `name` with `detail_json` to the launcher page in `view`'s main frame,
// under the same rule.
void deliver_to_launcher_page(WebKitWebView* view, std::string_view name,
                              const std::string& detail_json);

}  // namespace ruvo::gtk
