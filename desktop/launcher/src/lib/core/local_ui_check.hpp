#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "core/platform_profile.hpp"
#include "core/port_holder.hpp"
#include "core/script_runner.hpp"

namespace ruvo {

// What answers on the local UI's address.
enum class LocalUiAnswer {
  kNothing,  // nothing accepts connections there
  kStack,    // the stack: its control script's `status` reports "api=up"
  kOther,    // something accepts connections, but the stack does not say it serves them
};

struct LocalUiState {
  LocalUiAnswer answer = LocalUiAnswer::kNothing;
  // For kOther: what the user is told, naming the program that holds the port where the system
  // says ("Port 3000 is in use by node (pid 4242). Quit it and click Retry.").
  std::string other;
};

using LocalUiCheck = std::function<LocalUiState()>;

// The sockets on the local UI's port last known to be the stack's. While exactly those listen,
// they are still the stack's, and asking `status` again (a run of the engine's client, about a
// tenth of a second on the way to every move of the window) would tell nothing new. Any change
// (a restarted stack, another program) is asked about afresh. Safe to share between threads.
class StackListener {
 public:
  bool is(const ListenerIds& listeners) const;
  void remember(ListenerIds listeners);
  ListenerIds listeners() const;

  // After a successful start: listeners that were not there before it are the stack's. The engine
  // publishes the port itself and fails the start when anything else holds it, and nothing else
  // can take the port from it once it does.
  void started(const ListenerIds& before, ListenerIds after);

 private:
  mutable std::mutex mutex_;
  ListenerIds listeners_;
};

// The sockets listening on the local UI's port.
ListenerIds local_ui_listeners();

// Whether every listener belongs to this user or to root: the engine's own proxy holds the port
// for an engine run by root. Another user's listener is never the stack's, whatever `status` says:
// that user can run anything on a port that happens to be free, but never this user's stack.
bool owned_by_user_or_root(const ListenerIds& listeners);

// Whether the local UI's port is held by exactly the listeners `known` remembers as the stack's,
// read from the socket table now. Cheap enough to ask before every load of the local UI.
bool local_ui_vouched(const StackListener& known);

// What holds the local UI's port. Whether anything listens is read from the socket table, the probe
// only covers a listener the table does not show: a listener that lets its accept queue fill up
// drops every connection attempt unanswered and would look like nothing at all. When something
// listens, either it is what `known` remembers as the stack's, or the control script's `status`
// decides whether it is the stack (and `known` remembers it when it is), unless another user owns
// it. A port that accepts connections proves nothing by itself: half the web development servers
// in the world default to port 3000.
LocalUiState check_local_ui(const PlatformProfile& profile, StackListener* known = nullptr,
                            ScriptObserver* observer = nullptr);

// Why the local UI went away, in the user's words, from what holds its port now (`state`): "port
// 3000 is now held by node (pid 4242)", else whatever `status` says of the engine: "Docker is not
// running" or "the Ruvo stack stopped".
std::string local_ui_gone_reason(const PlatformProfile& profile, const LocalUiState& state);

// Whether a `status` answer says the stack serves its UI (the token "api=up", any letter case).
bool status_reports_api_up(std::string_view status);

}  // namespace ruvo
