#include "shell/launcher_page_events.hpp"

#include <nlohmann/json.hpp>

#include "core/assets.hpp"
#include "shell/bridge_protocol.hpp"

namespace ruvo {

void deliver_to_launcher_page(BackendWindow& window, std::string_view name,
                              const std::string& detail_json) {
  if (!may_receive_live_output(window.current_address())) return;
  // The JSON text of a value is a valid script expression. The origin check inside the script
  // covers a page that changed between the check above and the script's run.
  std::string script = "(() => { if (location.origin !== ";
  script += nlohmann::json(std::string(kAssetOrigin)).dump();
  script += ") return; window.dispatchEvent(new CustomEvent(";
  script += nlohmann::json(std::string(name)).dump();
  script += ", { detail: " + detail_json + " })); })();";
  window.run_script(script, "");
}

void deliver_live_output(BackendWindow& window, const std::vector<LiveLine>& batch) {
  if (batch.empty()) return;
  deliver_to_launcher_page(window, kLiveOutputEvent, bridge_value(live_output_event(batch)).json);
}

}  // namespace ruvo
