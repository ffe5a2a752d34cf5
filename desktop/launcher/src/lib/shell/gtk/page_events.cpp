#include "shell/gtk/page_events.hpp"

#include <string>

#include "core/assets.hpp"
#include "shell/bridge_protocol.hpp"

namespace ruvo::gtk {

void deliver_to_launcher_page(WebKitWebView* view, std::string_view name,
                              const std::string& detail_json) {
  if (view == nullptr) return;
  const char* address = webkit_web_view_get_uri(view);
  if (address == nullptr || !may_receive_live_output(address)) return;

  // The JSON text of a value is a valid script expression. The origin check inside the script
  // covers a page that changed between the check above and the script's run.
  std::string script = "(() => { if (location.origin !== ";
  script += nlohmann::json(std::string(kAssetOrigin)).dump();
  script += ") return; window.dispatchEvent(new CustomEvent(";
  script += nlohmann::json(std::string(name)).dump();
  script += ", { detail: " + detail_json + " })); })();";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void deliver_live_output(WebKitWebView* view, const std::vector<LiveLine>& batch) {
  if (batch.empty()) return;
  deliver_to_launcher_page(view, kLiveOutputEvent, bridge_value(live_output_event(batch)).json);
}

}  // namespace ruvo::gtk
