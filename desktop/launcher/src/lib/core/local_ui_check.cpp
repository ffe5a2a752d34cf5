/*
 * Decides whether what listens on the local UI's port is the Ruvo stack, and words the reason when
 * it is not. Evidence is gathered cheapest first: the socket table, the owners, the listeners
 * remembered in a `StackListener`, and last a run of the control script's `status`. A run that
 * reports the API up stores the listeners, which lets later checks skip the script.
 */
#include "core/local_ui_check.hpp"

#include <unistd.h>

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
  // An empty list never matches, so neither a new `StackListener` nor a port nobody holds passes
  // for the stack.
  return !listeners.empty() && listeners == listeners_;
}

void StackListener::remember(ListenerIds listeners) {
  std::lock_guard lock(mutex_);
  listeners_ = std::move(listeners);
}

ListenerIds StackListener::listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void StackListener::started(const ListenerIds& before, ListenerIds after) {
  // If anything listened before the start, nothing is learned and what was remembered earlier
  // stays.
  if (before.empty() && !after.empty()) remember(std::move(after));
}

ListenerIds local_ui_listeners() {
  return find_listeners(kLocalUiProbePort, ListenScope::kIpv4Loopback);
}

std::string local_ui_gone_reason(const PlatformProfile& profile, const LocalUiState& state) {
  if (state.answer == LocalUiAnswer::kOther) {
    return "port " + std::to_string(kLocalUiProbePort) + " is now held by " +
           describe_port_holder(find_port_holder(kLocalUiProbePort, ListenScope::kIpv4Loopback));
  }
  // Only the first failing condition is reported, the engine's first of all.
  if (auto root = find_repo_root(profile)) {
    auto status = run_script_at(profile, *root, {"status"});
    // A missing repository or a failed `status` run falls through to the general reason below.
    if (status && status->find("docker=down") != std::string::npos) return "Docker is not running";
  }
  return "the Ruvo stack stopped";
}

bool owned_by_user_or_root(const ListenerIds& listeners) {
  const uid_t user = ::getuid();
  // True for an empty list, so callers must rule that out themselves: `local_ui_vouched` does it
  // through `is`, `check_local_ui` with its own test.
  return std::all_of(listeners.begin(), listeners.end(), [user](const auto& listener) {
    return listener.second == user || listener.second == 0;
  });
}

bool local_ui_vouched(const StackListener& known) {
  // One reading serves both tests, so they judge the same sockets.
  const ListenerIds listeners = local_ui_listeners();
  return owned_by_user_or_root(listeners) && known.is(listeners);
}

LocalUiState check_local_ui(const PlatformProfile& profile, StackListener* known,
                            ScriptObserver* observer) {
  // Read before `status` runs: a listener that replaces these meanwhile is not vouched for.
  ListenerIds listeners = local_ui_listeners();
  if (listeners.empty() && !local_ui_port_open()) return {LocalUiAnswer::kNothing, {}};
  // When only the probe found the port open, the list is empty and the owner unknown, so the
  // answer is kOther without `status` being run.
  const bool may_be_stack = !listeners.empty() && owned_by_user_or_root(listeners);
  if (may_be_stack && known && known->is(listeners)) return {LocalUiAnswer::kStack, {}};
  if (may_be_stack) {
    if (auto root = find_repo_root(profile)) {
      auto status = run_script_at(profile, *root, {"status"}, observer);
      if (status && status_reports_api_up(*status)) {
        if (known) known->remember(std::move(listeners));
        return {LocalUiAnswer::kStack, {}};
      }
    }
  }
  return {LocalUiAnswer::kOther,
          port_in_use_message(kLocalUiProbePort,
                              find_port_holder(kLocalUiProbePort, ListenScope::kIpv4Loopback))};
}

}  // namespace ruvo
