#include "core/local_ui_check.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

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

bool StackListener::is(const ListenerIds& listeners) const {
  std::lock_guard lock(mutex_);
  return !listeners.empty() && listeners == listeners_;
}

void StackListener::remember(ListenerIds listeners) {
  std::lock_guard lock(mutex_);
  listeners_ = std::move(listeners);
}

void StackListener::started(const ListenerIds& before, ListenerIds after) {
  if (before.empty() && !after.empty()) remember(std::move(after));
}

ListenerIds local_ui_listeners() {
  return find_listeners(kLocalUiProbePort, ListenScope::kIpv4Loopback);
}

LocalUiState check_local_ui(const PlatformProfile& profile, StackListener* known,
                            ScriptObserver* observer) {
  if (!local_ui_port_open()) return {LocalUiAnswer::kNothing, {}};
  // Read before `status` runs: a listener that replaces these meanwhile is not vouched for.
  ListenerIds listeners = local_ui_listeners();
  if (known && known->is(listeners)) return {LocalUiAnswer::kStack, {}};
  if (auto root = find_repo_root(profile)) {
    auto status = run_script_at(profile, *root, {"status"}, observer);
    if (status && status_reports_api_up(*status)) {
      if (known) known->remember(std::move(listeners));
      return {LocalUiAnswer::kStack, {}};
    }
  }
  return {LocalUiAnswer::kOther,
          port_in_use_message(kLocalUiProbePort,
                              find_port_holder(kLocalUiProbePort, ListenScope::kIpv4Loopback))};
}

}  // namespace ruvo
