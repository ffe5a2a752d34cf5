#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform_calls.hpp"
#include "shell/backend.hpp"
#include "shell/gtk/detached_opener.hpp"
#include "shell/gtk/glib_owners.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/painting_choice.hpp"
#include "shell/gtk/scheme_request.hpp"
#include "shell/gtk/ui_thread.hpp"
#include "shell/thread_role.hpp"

// The GTK 4 + WebKitGTK 6.0 backend: a GtkApplication (single instance over the session bus), one
// WebKit context with the shell's schemes and scripts, and its windows.
//
// Links reach the application two ways. A desktop that honours the entry's DBusActivatable hands
// them to the running instance with org.freedesktop.Application.Open (starting it through the
// D-Bus service file, in service mode, when none runs), so no process ever carries a link in its
// arguments; that is the `open` signal. Everything else starts the executable with the links as
// arguments (the entry's Exec, a terminal), and a later launch forwards its command line; that is
// the `command-line` signal.
namespace ruvo {
namespace gtk {
namespace {

Result<std::filesystem::path> bundled_resource_dir() {
  // `../share/ruvo-launcher` beside the directory of the running executable, in the build tree
  // and in an installed tree alike.
  auto executable = running_executable();
  if (!executable) return fail(executable.error());
  return (executable->parent_path() / ".." / "share" / "ruvo-launcher").lexically_normal();
}

using WebKitApplicationInfoPtr = GOwned<WebKitApplicationInfo, webkit_application_info_unref>;

struct SchemeRegistration {
  std::string scheme;
  SchemeOptions options;
  SchemeHandler handler;
};

// GLib's default main context outlives the backend; what is posted once the application has ended
// is never dispatched.
class MainContextQueue final : public UiQueue {
 public:
  void post(std::function<void()> task) override { post_to_ui(std::move(task)); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    post_to_ui_after(delay, std::move(task));
  }
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(BackendOptions options) : options_(std::move(options)) {}
  ~GtkBackend() override {
    // Handlers first: nothing may reach the client once `run` has returned.
    automation_session_.disconnect();
    connections_.clear();
  }
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  void register_scheme(const std::string& scheme, SchemeOptions options,
                       SchemeHandler handler) override {
    schemes_.push_back({scheme, options, std::move(handler)});
  }

  void add_page_script(std::string source) override { scripts_.push_back(std::move(source)); }

  void add_messaging_script(MessagingScript script) override {
    messaging_scripts_.push_back(std::move(script));
  }

  void route_connections(ConnectionRoute route) override { route_ = std::move(route); }

  int run(std::vector<std::string> args, BackendClient& client) override {
    set_thread_role(ThreadRole::kUi);
    client_ = &client;
    create_application(kFlags);
    if (options_.automation) {
      // A test session must drive its own window, never hand its start to an instance already
      // running on the bus. It claims the application's name when it is free (so later launches
      // forward their links to it, as to any instance) and otherwise runs on its own.
      GError* raw_error = nullptr;
      const bool registered =
          g_application_register(G_APPLICATION(app_.get()), nullptr, &raw_error);
      const GErrorPtr error(raw_error);
      if (!registered || g_application_get_is_remote(G_APPLICATION(app_.get()))) {
        create_application(static_cast<GApplicationFlags>(kFlags | G_APPLICATION_NON_UNIQUE));
      }
    }

    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int status =
        g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args.size()), argv.data());
    client_ = nullptr;
    return status;
  }

  std::unique_ptr<BackendWindow> create_window(const WindowOptions& options,
                                               WindowHooks hooks) override {
    if (!app_ || !context_) return nullptr;
    const ViewSetup setup{context_.get(), settings_.get(), &scripts_, &messaging_scripts_,
                          route_ ? &*route_ : nullptr};
    const auto id = static_cast<WindowId>(++windows_made_);
    return std::make_unique<MainWindow>(app_.get(), setup, id, options, std::move(hooks));
  }

  std::shared_ptr<UiQueue> ui_queue() override { return ui_queue_; }

  Result<std::filesystem::path> bundled_resource_dir() const override {
    return gtk::bundled_resource_dir();
  }

  ExternalOpener detached_opener(std::vector<std::string> opener_argv) override {
    return detached_system_opener(std::move(opener_argv));
  }

 private:
  static constexpr auto kFlags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                                G_APPLICATION_HANDLES_OPEN);

  // Single instance: with a session bus, the first launch owns the application's name and later
  // launches hand it their command line and exit. Without a bus every launch runs on its own.
  void create_application(GApplicationFlags flags) {
    connections_.clear();
    app_ = adopt(gtk_application_new(options_.app_id.c_str(), flags));
    connections_.emplace_back(app_.get(), "startup", G_CALLBACK(&GtkBackend::on_startup), this);
    connections_.emplace_back(app_.get(), "activate", G_CALLBACK(&GtkBackend::on_activate), this);
    connections_.emplace_back(app_.get(), "command-line", G_CALLBACK(&GtkBackend::on_command_line),
                              this);
    connections_.emplace_back(app_.get(), "open", G_CALLBACK(&GtkBackend::on_open), this);
  }

  static void on_startup(GApplication*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    backend->use_bundled_icon();
    // Only the instance that shows the window decides: a launch that hands its addresses over
    // and exits paints nothing. Before any window is made, as GTK picks a window's renderer then.
    backend->painting_ = choose_painting_for(gdk_display_get_default());
    backend->build_web_context();
  }

  static void on_activate(GApplication*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (backend->client_) backend->client_->activated();
  }

  // Runs in the first instance for its own command line and for each later launch's.
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    int argc = 0;
    const GStrvPtr argv(g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> addresses;
    for (int i = 1; i < argc; ++i) addresses.emplace_back(argv.get()[i]);
    if (backend->client_) {
      backend->client_->launched(std::move(addresses),
                                 g_application_command_line_get_is_remote(command_line));
    }
    return EXIT_SUCCESS;
  }

  // Addresses the desktop handed over on the bus. An instance the bus started for them has no
  // window yet: for it they are the launch's own, as the first command line's are.
  static void on_open(GApplication* app, GFile** files, int count, const char*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) {
      // A scheme no file system serves keeps the address exactly as the desktop sent it.
      const GCharPtr uri(g_file_get_uri(files[i]));
      addresses.emplace_back(uri.get());
    }
    if (backend->client_) {
      const bool has_window = gtk_application_get_windows(GTK_APPLICATION(app)) != nullptr;
      backend->client_->launched(std::move(addresses), has_window);
    }
  }

  void use_bundled_icon() {
    // The icon lives in the hicolor theme below share/, both in the build tree and when
    // installed; the desktop's own theme search path may not include an installed prefix.
    if (auto resources = bundled_resource_dir(); resources) {
      const auto icons = (resources->parent_path() / "icons").string();
      if (GdkDisplay* display = gdk_display_get_default()) {
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons.c_str());
      }
    }
    // Named after the application id, as the desktop entry and the icon files are.
    gtk_window_set_default_icon_name(options_.app_id.c_str());
  }

  void build_web_context() {
    context_ = adopt(webkit_web_context_new());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      connections_.emplace_back(context_.get(), "automation-started",
                                G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
    for (SchemeRegistration& registration : schemes_) {
      register_scheme_handler(context_.get(), registration.scheme, registration.options,
                              std::move(registration.handler));
    }
    schemes_.clear();
    // One set of settings for every view, so the launcher page and the local UI paint alike.
    settings_ = adopt(webkit_settings_new());
    if (painting_.without_compositing) {
      webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    const WebKitApplicationInfoPtr info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), backend->options_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info.get());
    backend->automation_session_ = SignalConnection(
        session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view), backend);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    BackendWindow* window = backend->client_ ? backend->client_->automation_window() : nullptr;
    return window ? find_web_view(backend->app_.get(), window->id()) : nullptr;
  }

  BackendOptions options_;
  std::shared_ptr<UiQueue> ui_queue_ = std::make_shared<MainContextQueue>();
  PaintingPath painting_;
  BackendClient* client_ = nullptr;
  std::vector<SchemeRegistration> schemes_;
  std::vector<std::string> scripts_;
  std::vector<MessagingScript> messaging_scripts_;
  std::optional<ConnectionRoute> route_;
  std::uint64_t windows_made_ = 0;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
  std::vector<SignalConnection> connections_;
  SignalConnection automation_session_;
};

// WebKit's sandbox hands its web processes a proxy of the session bus the environment names, and
// aborts the launcher when that address leads into a directory that does not exist. A bus that
// cannot be reached is no bus at all: the launcher then runs as a lone instance. Called before
// any thread of the launcher's starts, as it changes the environment.
void forget_unreachable_session_bus() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace gtk

std::unique_ptr<Backend> make_backend(const BackendOptions& options) {
  gtk::forget_unreachable_session_bus();
  // The program's name is the application id: X11 gives it to the window as its class and WebKit
  // names its cache and storage folders after it, so the desktop ties the window to the entry and
  // icon named the same, and the launcher's files sit where its id says.
  g_set_prgname(options.app_id.c_str());
  if (!gtk_init_check()) return nullptr;
  return std::make_unique<gtk::GtkBackend>(options);
}

}  // namespace ruvo
