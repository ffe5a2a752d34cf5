#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capability.hpp"
#include "core/navigation_policy.hpp"
#include "core/socks_relay.hpp"
#include "shell/backend.hpp"
#include "shell/command_bridge.hpp"
#include "shell/deep_link_router.hpp"
#include "shell/local_ui_guard.hpp"
#include "shell/main_window_rules.hpp"
#include "shell/serial_worker.hpp"
#include "shell/shell_app_handle.hpp"
#include "shell/window_questions.hpp"

namespace ruvo {

struct WorkerShared;

// The launcher over its backend: the setup step, the command bridge, deep-link routing and the
// asset scheme. Everything but the worker's jobs runs on the UI thread.
//
// Teardown is the destructor's body, in the order written there; by the time the members' own
// destructors run nothing refers across them any more, so their order carries no meaning.
class LauncherShell final : public BackendClient {
 public:
  LauncherShell(Backend& backend, CommandPermissions permissions, bool automation);

  ~LauncherShell() override;

  LauncherShell(const LauncherShell&) = delete;
  LauncherShell& operator=(const LauncherShell&) = delete;

  int run(std::vector<std::string> args);

  // Ends the workers. False when a command was still running and its thread had to be left.
  bool stop_worker();

  // Runs in the first instance for its own launch and for each later one. Every address is a
  // deep link (the desktop entry passes URLs only); a launch's addresses are one delivery. Returns
  // at once: the handling is queued, so a forwarding launch exits promptly.
  void launched(std::vector<std::string> addresses, bool remote) override;

  void activated() override;

  BackendWindow* automation_window() override;

 private:
  CommandBridgeHooks bridge_hooks();

  LocalUiGuard::Hooks local_ui_guard_hooks();

  // Sends the engine's plain-HTTP and WebSocket connections through a relay that proves each one
  // to the local UI's address reaches the vouched listener.
  void route_connections_through_relay();

  // The setup step, run once: the main window, then the deep-link listener, then the launch
  // addresses. False once the window has been closed (the application is ending).
  bool ensure_main_window();

  void on_main_window_closed();

  // The application ends: a sign-in link being asked about or waiting for the stack gives up, and
  // those not yet handled are dropped.
  void end_deep_links();

  Backend& backend_;
  std::shared_ptr<const CommandPermissions> permissions_;
  bool automation_;
  std::shared_ptr<MainWindowSlot> window_slot_;
  // Held by the jobs that post to it too.
  std::shared_ptr<UiQueue> ui_;
  std::shared_ptr<WorkerShared> shared_;
  std::unique_ptr<SerialWorker> worker_;
  // The listener checks a load waits for, and the sign-in links waiting for the stack: each on a
  // thread of its own, so neither waits behind a command (a start can take minutes) nor holds one.
  std::unique_ptr<SerialWorker> trust_worker_;
  std::unique_ptr<SerialWorker> deep_link_worker_;
  std::shared_ptr<LocalUiGuard> local_ui_guard_;
  std::unique_ptr<MainWindowRules> window_rules_;
  std::unique_ptr<CommandBridge> bridge_;
  // What the deep-link worker asks the user through the window; shared with its jobs.
  std::shared_ptr<WindowQuestions> questions_;
  std::unique_ptr<DeepLinkRouter> deep_link_router_;
  ExternalOpener opener_;
  std::unique_ptr<SocksRelay> relay_;
  bool setup_done_ = false;
  // Why the window left the local UI, for the launcher page once it has loaded (a JSON text).
  std::optional<std::string> local_ui_note_;
  std::unique_ptr<BackendWindow> window_;
  std::unique_ptr<BackendWindow> closed_window_;
};

}  // namespace ruvo
