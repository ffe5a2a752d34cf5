#include "shell/launcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "core/capability.hpp"
#include "core/deep_links.hpp"
#include "core/embedded_resources.hpp"
#include "core/launcher_page.hpp"
#include "core/navigation_policy.hpp"
#include "core/paths.hpp"
#include "core/platform_profile.hpp"
#include "core/process_arguments.hpp"
#include "core/schemes.hpp"
#include "core/window_navigation.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/backend.hpp"
#include "shell/command_bridge.hpp"
#include "shell/command_line.hpp"
#include "shell/deep_link_router.hpp"
#include "shell/live_output.hpp"
#include "shell/page_scripts.hpp"
#include "shell/script_activity.hpp"
#include "shell/serial_worker.hpp"
#include "shell/shell_app_handle.hpp"
#include "shell/shell_commands.hpp"

namespace ruvo {
namespace {

constexpr int kLauncherInnerWidth = 508;
constexpr int kLauncherInnerHeight = 680;

// What command jobs on the worker reach. Shared with those jobs, which may outlive the shell
// object when the window closes in the middle of a command.
struct WorkerShared {
  explicit WorkerShared(std::shared_ptr<MainWindowSlot> slot)
      : app(std::string(kMainWindowLabel), slot, &post_to_ui, &bundled_resource_dir),
        live_output(&post_to_ui_after,
                    [slot](const std::vector<LiveLine>& batch) {
                      if (BackendWindow* window = slot->get()) window->deliver_live_output(batch);
                    }),
        activity(&live_output),
        environment{host_profile(), app, deep_links, activity, stack_listener} {}
  ShellAppHandle app;
  DeepLinkDeliveries deep_links;
  LiveOutputChannel live_output;
  ScriptActivity activity;
  StackListener stack_listener;
  CommandEnvironment environment;
};

// The launcher over its backend: the setup step, the command bridge, deep-link routing and the
// asset scheme. Everything but the worker's jobs runs on the UI thread.
//
// Teardown is the destructor's body, in the order written there; by the time the members' own
// destructors run nothing refers across them any more, so their order carries no meaning.
class LauncherShell final : public BackendClient {
 public:
  LauncherShell(Backend& backend, CommandPermissions permissions, bool automation)
      : backend_(backend),
        permissions_(std::make_shared<const CommandPermissions>(std::move(permissions))),
        automation_(automation),
        window_slot_(std::make_shared<MainWindowSlot>()),
        shared_(std::make_shared<WorkerShared>(window_slot_)),
        worker_(std::make_unique<SerialWorker>()),
        bridge_(std::make_unique<CommandBridge>(*worker_, bridge_hooks())),
        deep_link_router_(std::make_unique<DeepLinkRouter>(
            shared_->deep_links,
            [worker = worker_.get()](DeepLinkRouter::Job job) { worker->post(std::move(job)); },
            [shared = shared_](const std::vector<Url>& links) {
              handle_auth_deep_links(shared->app, links, &shared->stack_listener);
            })),
        opener_(backend_.detached_opener(host_profile().system_opener)) {
    backend_.register_scheme(std::string(kAssetScheme), {.secure = true},
                             asset_scheme_handler([](std::string_view path) {
                               // The footnote names the data folder actually in use, read afresh
                               // for every load.
                               const auto texts = launcher_page_texts(host_profile());
                               return serve_asset(embedded::launcher_assets(), path, texts);
                             }));
    backend_.register_scheme(
        std::string(kBridgeScheme), {.cors_enabled = true},
        [this](std::unique_ptr<SchemeRequest> request) { bridge_->handle(std::move(request)); });
    for (std::string& script : shell_page_scripts()) backend_.add_page_script(std::move(script));
  }

  ~LauncherShell() override {
    // The window first, so no page can reach the bridge or a scheme once they are going.
    window_slot_->set(nullptr);
    window_.reset();
    closed_window_.reset();
    // Calls still waiting are answered, then the worker ends (a job still running is left to
    // itself: `stop_worker` has already told the caller).
    bridge_.reset();
    deep_link_router_.reset();
    worker_->shutdown();
  }

  LauncherShell(const LauncherShell&) = delete;
  LauncherShell& operator=(const LauncherShell&) = delete;

  int run(std::vector<std::string> args) { return backend_.run(std::move(args), *this); }

  // Ends the worker. False when a command was still running and its thread had to be left.
  bool stop_worker() {
    bridge_->abandon_pending();
    return worker_->shutdown();
  }

  // Runs in the first instance for its own launch and for each later one. Every address is a
  // deep link (the desktop entry passes URLs only); a launch's addresses are one delivery. Returns
  // at once: the handling is queued, so a forwarding launch exits promptly.
  void launched(std::vector<std::string> addresses, bool remote) override {
    if (!addresses.empty()) deep_link_router_->deliver(addresses);
    // The first launch always sets up its window (and then takes its own addresses as the launch
    // addresses). A later launch with nothing to deliver brings the window forward; one with
    // links leaves that to the navigation they lead to.
    if (!remote || addresses.empty()) activated();
  }

  void activated() override {
    if (ensure_main_window()) window_->present();
  }

  BackendWindow* automation_window() override {
    if (!ensure_main_window()) return nullptr;
    window_->present();
    return window_.get();
  }

 private:
  CommandBridgeHooks bridge_hooks() {
    CommandBridgeHooks hooks;
    hooks.label_of = [this](const SchemeRequest& request) -> std::optional<std::string> {
      if (window_ && request.made_by(*window_)) return std::string(kMainWindowLabel);
      return std::nullopt;
    };
    hooks.authorize = [permissions = permissions_](std::string_view label,
                                                   std::optional<std::string_view> origin,
                                                   std::string_view command) {
      return permissions->authorize(label, origin, command);
    };
    hooks.run_command = [shared = shared_](const std::string& name, const nlohmann::json& args) {
      return run_granted_command(shared->environment, name, args);
    };
    hooks.post_to_ui = &post_to_ui;
    return hooks;
  }

  // The setup step, run once: the main window, then the deep-link listener, then the launch
  // addresses. False once the window has been closed (the application is ending).
  bool ensure_main_window() {
    if (window_) return true;
    if (setup_done_) return false;
    setup_done_ = true;
    WindowOptions options{build::kProductName, std::string(kStartPage), kLauncherInnerWidth,
                          kLauncherInnerHeight, automation_};
    WindowHooks hooks;
    // Decisions are made here and now; only the opener's run is left to itself.
    hooks.allow_navigation = [this](const std::string& address) {
      return decide_navigation(address, opener_) == NavigationDecision::kAllow;
    };
    hooks.new_window_requested = [this](const std::string& address) {
      decide_new_window(address, opener_);
    };
    hooks.closed = [this] { on_main_window_closed(); };
    window_ = backend_.create_window(options, std::move(hooks));
    if (!window_) return false;
    window_slot_->set(window_.get());
    deep_link_router_->subscribe_and_take_launch_links();
    return true;
  }

  void on_main_window_closed() {
    window_slot_->set(nullptr);
    bridge_->abandon_pending();
    // Kept until the shell goes: the backend is still tearing it down.
    closed_window_ = std::move(window_);
  }

  Backend& backend_;
  std::shared_ptr<const CommandPermissions> permissions_;
  bool automation_;
  std::shared_ptr<MainWindowSlot> window_slot_;
  std::shared_ptr<WorkerShared> shared_;
  std::unique_ptr<SerialWorker> worker_;
  std::unique_ptr<CommandBridge> bridge_;
  std::unique_ptr<DeepLinkRouter> deep_link_router_;
  ExternalOpener opener_;
  bool setup_done_ = false;
  std::unique_ptr<BackendWindow> window_;
  std::unique_ptr<BackendWindow> closed_window_;
};

std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace

Status run_launcher(int argc, char** argv) {
  // Answered before anything graphical starts, so they work without a display.
  if (auto answered = answer_without_window(arguments_of(argc, argv), std::cout)) return *answered;

  LaunchArguments launch = split_launch_arguments(arguments_of(argc, argv));
  // A sign-in link's token must not stay readable in the process list for the launcher's whole
  // life; from here on only the copies above are used.
  clear_process_arguments(argc, argv);

  auto backend = make_backend({build::kAppId, build::kProductName, launch.automation});
  if (!backend) return fail(backend.error());
  auto permissions = CommandPermissions::load(embedded::permission_config());
  if (!permissions) return fail(permissions.error());

  auto shell = std::make_unique<LauncherShell>(*backend.value(), std::move(permissions).value(),
                                               launch.automation);
  const int status = shell->run(std::move(launch.args));
  if (!shell->stop_worker()) {
    // A command is still running (a control script can take minutes) and cannot be interrupted
    // safely. The window is gone and the user asked to quit, so the process ends now without
    // running destructors the worker might still depend on; the child process is left to finish
    // on its own, as it would had the launcher been quit from outside.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  shell.reset();
  backend.value().reset();
  if (status != 0) return fail("the application ended with status " + std::to_string(status));
  return {};
}

}  // namespace ruvo
