#include "core/local_ui_check.hpp"

#include <algorithm>
#include <cctype>

#include "core/paths.hpp"
#include "core/port_holder.hpp"
#include "core/readiness_probe.hpp"

namespace ruvo {

bool status_reports_api_up(std::string_view status) {
  constexpr std::string_view kToken = "api=up";
  auto found =
      std::search(status.begin(), status.end(), kToken.begin(), kToken.end(),
                  [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return found != status.end();
}

LocalUiState check_local_ui(const PlatformProfile& profile, ScriptObserver* observer) {
  if (!local_ui_port_open()) return {LocalUiAnswer::kNothing, {}};
  if (auto root = find_repo_root(profile)) {
    auto status = run_script_at(profile, *root, {"status"}, observer);
    if (status && status_reports_api_up(*status)) return {LocalUiAnswer::kStack, {}};
  }
  return {LocalUiAnswer::kOther,
          port_in_use_message(kLocalUiProbePort,
                              find_port_holder(kLocalUiProbePort, ListenScope::kIpv4Loopback))};
}

}  // namespace ruvo
