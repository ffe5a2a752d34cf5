#include "shell/launcher.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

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
#include "core/diagnostics.hpp"
#include "core/embedded_resources.hpp"
#include "core/launcher_page.hpp"
#include "core/link_actions.hpp"
#include "core/navigation_policy.hpp"
#include "core/paths.hpp"
#include "core/platform_profile.hpp"
#include "core/process_arguments.hpp"
#include "core/window_navigation.hpp"
#include "shell/deep_link_router.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/command_bridge.hpp"
#include "shell/gtk/detached_opener.hpp"
#include "shell/gtk/download_guard.hpp"
#include "shell/gtk/glib_owners.hpp"
#include "shell/shell_app_handle.hpp"
#include "shell/page_scripts.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/page_events.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/live_output.hpp"
#include "shell/script_activity.hpp"
#include "shell/serial_worker.hpp"
#include "shell/shell_commands.hpp"

namespace ruvo::gtk {
namespace {

constexpr std::string_view kAutomationFlag = "--automation";
constexpr std::string_view kDiagnosticsFlag = "--diagnostics";
constexpr const char* kProductName = "Ruvo for Mac";
constexpr const char* kStartPage = "app://localhost/index.html";
constexpr int kLauncherInnerWidth = 508;
constexpr int kLauncherInnerHeight = 680;

// What command jobs on the worker reach. Shared with those jobs, which may outlive the shell
// object when the window closes in the middle of a command.
struct WorkerShared {
  WorkerShared(std::shared_ptr<MainWindowSlot> slot)
      : app(std::string(kMainWindowLabel), slot),
        live_output(&post_to_ui_after,
                    [slot](const std::vector<LiveLine>& batch) {
                      if (MainWindow* window = slot->get()) {
                        deliver_live_output(window->web_view(), batch);
                      }
                    }),
        activity(&live_output),
        environment{host_profile(), app, deep_links, activity} {}
  GtkAppHandle app;
  DeepLinkDeliveries deep_links;
  LiveOutputChannel live_output;
  ScriptActivity activity;
  CommandEnvironment environment;
};

class LauncherShell {
 public:
  LauncherShell(CommandPermissions permissions, bool automation)
      : permissions_(std::make_shared<const CommandPermissions>(std::move(permissions))),
        automation_(automation),
        shared_(std::make_shared<WorkerShared>(window_slot_)),
        assets_([](std::string_view path) {
          // The footnote names the data folder actually in use, read afresh for every load.
          const auto texts = launcher_page_texts(host_profile());
          return serve_asset(embedded::launcher_assets(), path, texts);
        }),
        bridge_(worker_, bridge_hooks()),
        deep_link_router_(
            shared_->deep_links, [this](DeepLinkRouter::Job job) { worker_.post(std::move(job)); },
            [shared = shared_](const std::vector<Url>& links) {
              handle_auth_deep_links(shared->app, links);
            }),
        opener_(detached_system_opener(host_profile().system_opener)),
        downloads_(download_hooks()) {}

  ~LauncherShell() {
    // The window goes first so nothing can reach the bridge and schemes after them.
    window_slot_->set(nullptr);
    window_.reset();
    closed_window_.reset();
    bridge_.abandon_pending();
  }

  LauncherShell(const LauncherShell&) = delete;
  LauncherShell& operator=(const LauncherShell&) = delete;

  int run(std::vector<std::string> args) {
    create_application(G_APPLICATION_HANDLES_COMMAND_LINE);
    if (automation_) {
      // A test session must drive its own window, never hand its start to an instance already
      // running on the bus. It claims the application's name when it is free (so later launches
      // forward their links to it, as to any instance) and otherwise runs on its own.
      g_autoptr(GError) error = nullptr;
      if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &error) ||
          g_application_get_is_remote(G_APPLICATION(app_.get()))) {
        create_application(static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                          G_APPLICATION_NON_UNIQUE));
      }
    }

    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args.size()), argv.data());
  }

  // Ends the worker. False when a command was still running and its thread had to be left.
  bool stop_worker() {
    bridge_.abandon_pending();
    return worker_.shutdown();
  }

 private:
  CommandBridgeHooks bridge_hooks() {
    CommandBridgeHooks hooks;
    hooks.label_of = [this](WebKitWebView* view) -> std::optional<std::string> {
      if (window_ && view && window_->web_view() == view) return std::string(kMainWindowLabel);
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
    return hooks;
  }

  DownloadHooks download_hooks() {
    DownloadHooks hooks;
    hooks.allow = [this](WebKitWebView* view, const std::string& address) {
      return window_ && view == window_->web_view() &&
             link_action_allowed(LinkAction::kDownload, window_->shown_address(), address) &&
             window_->vouches_for_download(address);
    };
    hooks.tell_user = [this](const std::string& text) {
      if (window_) window_->show_notice(text);
    };
    return hooks;
  }

  // Single instance: with a session bus, the first launch owns the application's name and later
  // launches hand it their command line and exit. Without a bus every launch runs on its own.
  void create_application(GApplicationFlags flags) {
    connections_.clear();
    app_ = adopt(gtk_application_new(build::kAppId, flags));
    connections_.emplace_back(app_.get(), "startup", G_CALLBACK(&LauncherShell::on_startup), this);
    connections_.emplace_back(app_.get(), "activate", G_CALLBACK(&LauncherShell::on_activate),
                              this);
    connections_.emplace_back(app_.get(), "command-line",
                              G_CALLBACK(&LauncherShell::on_command_line), this);
  }

  static void on_startup(GApplication*, gpointer self) {
    auto* shell = static_cast<LauncherShell*>(self);
    shell->use_bundled_icon();
    shell->build_web_context();
  }

  static void on_activate(GApplication*, gpointer self) {
    auto* shell = static_cast<LauncherShell*>(self);
    if (shell->ensure_main_window()) shell->window_->present();
  }

  // Runs in the first instance for its own command line and for each later launch's. Every
  // argument is an address (the desktop entry passes URLs only); a launch's addresses are one
  // delivery. Returns at once: the handling is queued, so a forwarding launch exits promptly.
  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line,
                             gpointer self) {
    auto* shell = static_cast<LauncherShell*>(self);
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> addresses;
    for (int i = 1; i < argc; ++i) addresses.emplace_back(argv[i]);
    if (!addresses.empty()) shell->deep_link_router_.deliver(addresses);
    // The first launch always sets up its window (and then takes its own addresses as the launch
    // addresses). A later launch with nothing to deliver brings the window forward; one with
    // links leaves that to the navigation they lead to.
    if (!g_application_command_line_get_is_remote(command_line) || addresses.empty()) {
      g_application_activate(app);
    }
    return EXIT_SUCCESS;
  }

  void use_bundled_icon() {
    // The icon lives in the hicolor theme below share/, both in the build tree and when
    // installed; the desktop's own theme search path may not include an installed prefix.
    if (auto resources = resource_dir_of_executable(); resources) {
      const auto icons = (resources->parent_path() / "icons").string();
      if (GdkDisplay* display = gdk_display_get_default()) {
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons.c_str());
      }
    }
    // Named after the application id, as the desktop entry and the icon files are.
    gtk_window_set_default_icon_name(build::kAppId);
  }

  void build_web_context() {
    context_ = adopt(webkit_web_context_new());
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      connections_.emplace_back(context_.get(), "automation-started",
                                G_CALLBACK(&LauncherShell::on_automation_started), this);
    }
    assets_.register_on(context_.get());
    bridge_.register_on(context_.get());
    content_ = adopt(webkit_user_content_manager_new());
    add_shell_scripts(content_.get());
  }

  // The setup step, run once: the main window, then the deep-link listener, then the launch
  // addresses. False once the window has been closed (the application is ending).
  bool ensure_main_window() {
    if (window_) return true;
    if (setup_done_) return false;
    setup_done_ = true;
    MainWindowOptions options{kProductName, kStartPage, kLauncherInnerWidth, kLauncherInnerHeight,
                              automation_};
    MainWindowHooks hooks;
    // Decisions are made here and now; only the opener's run is left to itself.
    hooks.allow_navigation = [this](const std::string& address) {
      return decide_navigation(address, opener_) == NavigationDecision::kAllow;
    };
    hooks.new_window_requested = [this](const std::string& address) {
      decide_new_window(address, opener_);
    };
    hooks.closed = [this] { on_main_window_closed(); };
    window_ = std::make_unique<MainWindow>(app_.get(), context_.get(), content_.get(), options,
                                           std::move(hooks));
    window_slot_->set(window_.get());
    downloads_.watch(webkit_web_view_get_network_session(window_->web_view()));
    deep_link_router_.subscribe_and_take_launch_links();
    return true;
  }

  void on_main_window_closed() {
    window_slot_->set(nullptr);
    bridge_.abandon_pending();
    // Kept until the shell goes: the destroy signal is still using it.
    closed_window_ = std::move(window_);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* shell = static_cast<LauncherShell*>(self);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, kProductName);
    webkit_automation_session_set_application_info(session, info);
    shell->automation_session_ = SignalConnection(
        session, "create-web-view", G_CALLBACK(&LauncherShell::on_create_web_view), shell);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<LauncherShell*>(self);
    if (!shell->ensure_main_window()) return nullptr;
    shell->window_->present();
    return shell->window_->web_view();
  }

  std::shared_ptr<const CommandPermissions> permissions_;
  bool automation_;
  std::shared_ptr<MainWindowSlot> window_slot_ = std::make_shared<MainWindowSlot>();
  std::shared_ptr<WorkerShared> shared_;
  SerialWorker worker_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  AssetScheme assets_;
  CommandBridge bridge_;
  DeepLinkRouter deep_link_router_;
  ExternalOpener opener_;
  bool setup_done_ = false;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<MainWindow> closed_window_;
  DownloadGuard downloads_;
  std::vector<SignalConnection> connections_;
  SignalConnection automation_session_;
};

// WebKit's sandbox hands its web processes a proxy of the session bus the environment names, and
// aborts the launcher when that address leads into a directory that does not exist. A bus that
// cannot be reached is no bus at all: the launcher then runs as a lone instance. Called before
// any thread starts, as it changes the environment.
void forget_unreachable_session_bus() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void print_usage(std::string_view program) {
  std::cout << "Usage: " << program << " [ruvo://ADDRESS...]\n"
            << "\n"
            << build::kDescription << ".\n"
            << "Opens the launcher window, or brings the running one forward. Addresses are\n"
            << "sign-in callbacks (ruvo://local-callback?...) handed to the running launcher.\n"
            << "\n"
            << "Options:\n"
            << "  --help        show this help and exit\n"
            << "  --version     show the version and exit\n"
            << "  --diagnostics [FILE]\n"
            << "                write a diagnostics report (no window) to FILE, or to the data\n"
            << "                folder's diagnostics/, and print where it went\n"
            << "  --automation  let WebKitWebDriver drive the window (tests only)\n";
}

}  // namespace

Status run(int argc, char** argv) {
  // Answered before anything graphical starts, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(argv[0]);
      return {};
    }
    if (arg == "--version") {
      std::cout << kProductName << " " << build::kVersion << "\n";
      return {};
    }
    if (arg == kDiagnosticsFlag) {
      std::optional<std::filesystem::path> file;
      if (i + 1 < argc) file = std::filesystem::path(argv[i + 1]);
      auto written = write_diagnostics(host_profile(), DiagnosticsInput{}, file);
      if (!written) return fail(written.error());
      std::cout << written->string() << "\n";
      return {};
    }
  }

  forget_unreachable_session_bus();
  bool automation = false;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i] == kAutomationFlag) {
      automation = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  // A sign-in link's token must not stay readable in the process list for the launcher's whole
  // life; from here on only the copies above are used.
  clear_process_arguments(argc, argv);

  // The program's name is the application id: X11 gives it to the window as its class and WebKit
  // names its cache and storage folders after it, so the desktop ties the window to the entry and
  // icon named the same, and the launcher's files sit where its id says.
  g_set_prgname(build::kAppId);
  if (!gtk_init_check()) return fail("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  auto permissions = CommandPermissions::load(embedded::permission_config());
  if (!permissions) return fail(permissions.error());

  auto shell = std::make_unique<LauncherShell>(std::move(permissions).value(), automation);
  const int status = shell->run(std::move(args));
  if (!shell->stop_worker()) {
    // A command is still running (a control script can take minutes) and cannot be interrupted
    // safely. The window is gone and the user asked to quit, so the process ends now without
    // running destructors the worker might still depend on; the child process is left to finish
    // on its own, as it would had the launcher been quit from outside.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  shell.reset();
  if (status != 0) return fail("the application ended with status " + std::to_string(status));
  return {};
}

}  // namespace ruvo::gtk
