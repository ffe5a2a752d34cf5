#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"
#include "shell/live_output.hpp"

namespace ruvo {

// The name of the DOM event the launcher page listens to for live output.
inline constexpr std::string_view kLiveOutputEvent = "ruvo-script-output";

// Dispatches the DOM event `name` with `detail_json` (a JSON text) to the launcher page in
// `window`'s main frame. Nothing is sent when the window shows anything else (the local UI, a page
// on its way there): `may_receive_live_output` decides on the window's address, and the script
// checks its page's origin again before it dispatches. Sub-frames never see it.
void deliver_to_launcher_page(BackendWindow& window, std::string_view name,
                              const std::string& detail_json);

// Hands a batch of output lines to the launcher page under the same rule.
void deliver_live_output(BackendWindow& window, const std::vector<LiveLine>& batch);

}  // namespace ruvo
