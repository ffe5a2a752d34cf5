#include "shell/launcher_shell.hpp"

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
#include "core/schemes.hpp"
#include "core/sign_in_hand_offs.hpp"
#include "core/socks_relay.hpp"
#include "core/url/url.hpp"
#include "core/window_navigation.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/command_bridge.hpp"
#include "shell/command_line.hpp"
#include "shell/deep_link_router.hpp"
#include "shell/launcher_page_events.hpp"
#include "shell/live_output.hpp"
#include "shell/local_ui_guard.hpp"
#include "shell/main_window_rules.hpp"
#include "shell/page_scripts.hpp"
#include "shell/script_activity.hpp"
#include "shell/serial_worker.hpp"
#include "shell/shell_app_handle.hpp"
#include "shell/shell_commands.hpp"
#include "shell/sign_in_questions.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

constexpr int kLauncherInnerWidth = 508;
constexpr int kLauncherInnerHeight = 680;

// The launcher page's event for the line saying why the window left the local UI.
constexpr const char* kLocalUiClosedEvent = "ruvo-local-ui-closed";
// The local UI's host, as the engine files what its pages stored.
constexpr std::string_view kLocalUiHost = "127.0.0.1";
// A proxy that refuses every connection, for when the relay cannot be had.
constexpr std::string_view kNowhere = "socks5://127.0.0.1:0";

// The UI queue as the shell's parts take it. Each holds the queue itself, so a job still on its way
// out when the application ends may post after the backend is gone.
std::function<void(std::function<void()>)> posting_to(std::shared_ptr<UiQueue> ui) {
  return [ui = std::move(ui)](std::function<void()> task) { ui->post(std::move(task)); };
}

std::function<void(std::chrono::milliseconds, std::function<void()>)> posting_later_to(
    std::shared_ptr<UiQueue> ui) {
  return [ui = std::move(ui)](std::chrono::milliseconds delay, std::function<void()> task) {
    ui->post_after(delay, std::move(task));
  };
}

}  // namespace

// What command jobs on the worker reach. Shared with those jobs, which may outlive the shell
// object when the window closes in the middle of a command.
struct WorkerShared {
  // Nothing here refers to the backend itself: a job still on its way out when the application
  // ends may outlive it.
  WorkerShared(const std::shared_ptr<UiQueue>& ui, Result<std::filesystem::path> resource_dir,
               std::shared_ptr<MainWindowSlot> slot)
      : app(std::string(kMainWindowLabel), slot, posting_to(ui),
            [resource_dir = std::move(resource_dir)] { return resource_dir; }),
        live_output(posting_later_to(ui),
                    [slot](const std::vector<LiveLine>& batch) {
                      if (BackendWindow* window = slot->get()) deliver_live_output(*window, batch);
                    }),
        activity(&live_output),
        environment{host_profile(), app, deep_links, activity, stack_listener, sign_in_hand_offs} {}
  ShellAppHandle app;
  DeepLinkDeliveries deep_links;
  SignInHandOffs sign_in_hand_offs;
  LiveOutputChannel live_output;
  ScriptActivity activity;
  StackListener stack_listener;
  CommandEnvironment environment;
};

LauncherShell::LauncherShell(Backend& backend, CommandPermissions permissions, bool automation)
    : backend_(backend),
      permissions_(std::make_shared<const CommandPermissions>(std::move(permissions))),
      automation_(automation),
      window_slot_(std::make_shared<MainWindowSlot>()),
      ui_(backend.ui_queue()),
      shared_(std::make_shared<WorkerShared>(ui_, backend.bundled_resource_dir(), window_slot_)),
      worker_(std::make_unique<SerialWorker>()),
      trust_worker_(std::make_unique<SerialWorker>()),
      deep_link_worker_(std::make_unique<SerialWorker>()),
      local_ui_guard_(LocalUiGuard::create(local_ui_guard_hooks())),
      window_rules_(std::make_unique<MainWindowRules>(
          MainWindowRules::Hooks{.window = [this] { return window_.get(); },
                                 .post_to_ui_after = posting_later_to(ui_),
                                 .now = [] { return std::chrono::steady_clock::now(); },
                                 .log = &std::cerr,
                                 .start_page = std::string(kStartPage)})),
      bridge_(std::make_unique<CommandBridge>(*worker_, bridge_hooks())),
      questions_(std::make_shared<WindowQuestions>(
          [ui = ui_, slot = window_slot_](Question question, std::function<void(bool)> answered) {
            ui->post([slot, question = std::move(question), answered = std::move(answered)] {
              BackendWindow* window = slot->get();
              if (!window) {
                answered(false);
                return;
              }
              window->present();
              window->ask(question, answered);
            });
          })),
      deep_link_router_(std::make_unique<DeepLinkRouter>(
          shared_->deep_links,
          [worker = deep_link_worker_.get()](DeepLinkRouter::Job job) {
            worker->post(std::move(job));
          },
          [shared = shared_, questions = questions_](DeepLinkRouter::Feed& feed) {
            DeepLinkEnvironment env = DeepLinkEnvironment::real(&shared->stack_listener);
            env.sign_in_started = [shared] {
              return shared->sign_in_hand_offs.recent(SignInHandOffs::Clock::now());
            };
            env.ask = [questions](SignInQuestion why) {
              return questions->ask(sign_in_question(why));
            };
            env.next_link = [&feed] { return feed.next_link(); };
            env.ending = [&feed] { return feed.ended(); };
            handle_auth_deep_links(shared->app, {}, env);
          })),
      opener_([open = backend_.detached_opener(host_profile().system_opener),
               shared = shared_](const std::string& url) {
        // Nothing but a web address ever reaches the system browser.
        if (!starts_with_http_scheme(url)) return;
        open(url);
        shared->sign_in_hand_offs.noted(url, SignInHandOffs::Clock::now());
      }) {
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
  backend_.add_messaging_script(page_click_script());
  route_connections_through_relay();
}

void LauncherShell::route_connections_through_relay() {
  // The relay reports on its own threads; the guard hears of it on the UI thread, while it lives.
  const auto to_guard = [this](void (LocalUiGuard::*event)()) {
    return [ui = ui_, guard = std::weak_ptr<LocalUiGuard>(local_ui_guard_), event] {
      ui->post([guard, event] {
        if (auto alive = guard.lock()) (*alive.*event)();
      });
    };
  };
  SocksRelayRules rules{
      .local_ui_vouched = [shared = shared_] { return local_ui_vouched(shared->stack_listener); },
      .refused = to_guard(&LocalUiGuard::connection_refused),
      .local_ui_connection_ended = to_guard(&LocalUiGuard::connection_ended),
  };
  auto relay = SocksRelay::start(std::move(rules));
  std::string address;
  if (relay) {
    relay_ = std::move(relay).value();
    address = relay_->proxy_address();
  } else {
    // Unproven connections must not go out instead: these lead nowhere.
    std::cerr << "[ruvo window] " << relay.error() << "; the local UI cannot be shown" << std::endl;
    address = std::string(kNowhere);
  }
  // WebKitGTK 2.50 looks up a WebSocket's proxy under "http", not "ws": with "ws" alone, a
  // WebSocket to the local UI connects directly. "ws" stays for an engine that asks under the
  // socket's own scheme. https is never the local UI's.
  backend_.route_connections({std::move(address), {"http", "ws"}});
}

LauncherShell::~LauncherShell() {
  // The window first, so no page can reach the bridge or a scheme once they are going.
  window_slot_->set(nullptr);
  window_.reset();
  closed_window_.reset();
  relay_.reset();
  // Calls still waiting are answered, then the worker ends (a job still running is left to
  // itself: `stop_worker` has already told the caller).
  bridge_.reset();
  end_deep_links();
  deep_link_router_.reset();
  worker_->shutdown();
  trust_worker_->shutdown();
  deep_link_worker_->shutdown();
}

int LauncherShell::run(std::vector<std::string> args) {
  return backend_.run(std::move(args), *this);
}

bool LauncherShell::stop_worker() {
  bridge_->abandon_pending();
  end_deep_links();
  const bool commands_ended = worker_->shutdown();
  const bool checks_ended = trust_worker_->shutdown();
  const bool links_ended = deep_link_worker_->shutdown();
  return commands_ended && checks_ended && links_ended;
}

void LauncherShell::launched(std::vector<std::string> addresses, bool remote) {
  RUVO_ASSERT_THREAD(kUi);
  if (!addresses.empty()) deep_link_router_->deliver(addresses);
  // The first launch always sets up its window (and then takes its own addresses as the launch
  // addresses). A later launch with nothing to deliver brings the window forward; one with
  // links leaves that to the navigation they lead to.
  if (!remote || addresses.empty()) activated();
}

void LauncherShell::activated() {
  RUVO_ASSERT_THREAD(kUi);
  if (ensure_main_window()) window_->present();
}

BackendWindow* LauncherShell::automation_window() {
  RUVO_ASSERT_THREAD(kUi);
  if (!ensure_main_window()) return nullptr;
  window_->present();
  return window_.get();
}

CommandBridgeHooks LauncherShell::bridge_hooks() {
  CommandBridgeHooks hooks;
  hooks.label_of = [this](const SchemeRequest& request) -> std::optional<std::string> {
    if (window_ && request.made_by(window_->id())) return std::string(kMainWindowLabel);
    return std::nullopt;
  };
  hooks.authorize = [this](std::string_view label, std::optional<std::string_view> origin,
                           std::string_view command) -> Status {
    if (auto granted = permissions_->authorize(label, origin, command); !granted) return granted;
    // The local UI's origin is granted only while the stack's own listener holds its port.
    if (origin && *origin == kLocalUiBase && !local_ui_guard_->bridge_may_trust_local_ui()) {
      return fail("Command " + std::string(command) + " is not allowed for this page");
    }
    return {};
  };
  hooks.run_command = [shared = shared_](const std::string& name, const nlohmann::json& args) {
    return run_granted_command(shared->environment, name, args);
  };
  hooks.post_to_ui = posting_to(ui_);
  return hooks;
}

LocalUiGuard::Hooks LauncherShell::local_ui_guard_hooks() {
  LocalUiGuard::Hooks hooks;
  hooks.check = [shared = shared_] {
    return check_local_ui(shared->environment.profile, &shared->stack_listener);
  };
  hooks.vouched_now = [shared = shared_] { return local_ui_vouched(shared->stack_listener); };
  hooks.vouched_listener = [shared = shared_] { return shared->stack_listener.listeners(); };
  hooks.gone_reason = [shared = shared_](const LocalUiState& state) {
    return local_ui_gone_reason(shared->environment.profile, state);
  };
  hooks.now = [] { return std::chrono::steady_clock::now(); };
  hooks.run_off_ui = [worker = trust_worker_.get()](LocalUiGuard::Task task) {
    worker->post(std::move(task));
  };
  hooks.post_to_ui = posting_to(ui_);
  hooks.post_to_ui_after = posting_later_to(ui_);
  hooks.clear_stored_answers = [this](LocalUiGuard::Task done) {
    if (window_) {
      window_->clear_stored_answers(std::string(kLocalUiHost), std::move(done));
    } else {
      done();
    }
  };
  hooks.reload = [this](const std::string& address) {
    if (window_) window_->load(address);
  };
  hooks.leave = [this](const std::string& reason, std::chrono::system_clock::time_point since) {
    if (!window_) return;
    std::cerr << "[ruvo window] left the local UI: " << reason << std::endl;
    // The page words it, with the time as its log shows times.
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch());
    local_ui_note_ = nlohmann::json{{"reason", reason}, {"at", at.count()}}.dump();
    window_->load(std::string(kStartPage));
  };
  return hooks;
}

bool LauncherShell::ensure_main_window() {
  RUVO_ASSERT_THREAD(kUi);
  if (window_) return true;
  if (setup_done_) return false;
  setup_done_ = true;
  // The stack keeps its data in the data folder (a rootful engine's bind mounts among it), which an
  // older launcher made readable by everyone.
  if (auto ready = ensure_data_folder(host_profile()); !ready) {
    std::cerr << "[ruvo data] the data folder stays open to others: " << ready.error() << std::endl;
  }
  WindowOptions options{build::kProductName, std::string(kStartPage), kLauncherInnerWidth,
                        kLauncherInnerHeight, automation_};
  WindowHooks hooks;
  // The link rule decides here and now (only the opener's run is left to itself); a load of the
  // local UI may then wait for its listener to be vouched for.
  hooks.decide_navigation = [this](const std::string& address,
                                   WindowHooks::NavigationAnswer answer) {
    RUVO_ASSERT_THREAD(kUi);
    if (decide_navigation(address, opener_) != NavigationDecision::kAllow) {
      answer(false);
      return;
    }
    local_ui_guard_->decide(address, std::move(answer));
  };
  hooks.main_frame_shown = [this](const std::string& address) {
    window_rules_->shown(address);
    local_ui_guard_->shown(address);
  };
  hooks.main_frame_loaded = [this](const std::string& address) {
    RUVO_ASSERT_THREAD(kUi);
    if (local_ui_note_ && window_ && address.starts_with(kAssetOrigin)) {
      deliver_to_launcher_page(*window_, kLocalUiClosedEvent, *local_ui_note_);
      local_ui_note_.reset();
    }
  };
  hooks.main_frame_failed = [this](const std::string& address) {
    local_ui_guard_->load_failed(address);
    return is_local_ui_address(address);
  };
  hooks.new_window_requested = [this](const std::string& address) {
    RUVO_ASSERT_THREAD(kUi);
    decide_new_window(address, opener_);
  };
  hooks.closed = [this] { on_main_window_closed(); };
  window_rules_->add_to(hooks);
  window_ = backend_.create_window(options, std::move(hooks));
  if (!window_) return false;
  window_slot_->set(window_.get());
  local_ui_guard_->start();
  deep_link_router_->subscribe_and_take_launch_links();
  return true;
}

void LauncherShell::end_deep_links() {
  deep_link_router_->end();
  questions_->end();
}

void LauncherShell::on_main_window_closed() {
  RUVO_ASSERT_THREAD(kUi);
  window_slot_->set(nullptr);
  bridge_->abandon_pending();
  // Kept until the shell goes: the backend is still tearing it down.
  closed_window_ = std::move(window_);
}

}  // namespace ruvo
