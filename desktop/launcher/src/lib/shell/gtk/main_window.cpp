#include "shell/gtk/main_window.hpp"

#include <utility>

namespace ruvo::gtk {
namespace {

// How many frames a size request may take to settle before the window stops correcting it (a
// window manager may refuse a size; the launcher must not fight it forever).
constexpr int kSettleFrames = 60;

}  // namespace

MainWindow::MainWindow(GtkApplication* app, WebKitWebContext* context,
                       WebKitUserContentManager* content, const MainWindowOptions& options,
                       MainWindowHooks hooks)
    : hooks_(std::move(hooks)) {
  window_ = retain(GTK_WINDOW(gtk_application_window_new(app)));
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_.get()), FALSE);
  gtk_window_set_title(window_.get(), options.title.c_str());
  gtk_window_set_resizable(window_.get(), TRUE);

  // Automation is fixed when the view is made: WebDriver only drives views created for it.
  view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", options.controlled_by_automation ? TRUE : FALSE, nullptr))));
  gtk_window_set_child(window_.get(), GTK_WIDGET(view_.get()));

  decide_policy_ = SignalConnection(view_.get(), "decide-policy",
                                    G_CALLBACK(&MainWindow::on_decide_policy), this);
  create_ = SignalConnection(view_.get(), "create", G_CALLBACK(&MainWindow::on_create), this);
  close_ = SignalConnection(view_.get(), "close", G_CALLBACK(&MainWindow::on_close), this);
  destroy_ = SignalConnection(window_.get(), "destroy", G_CALLBACK(&MainWindow::on_destroy), this);

  set_inner_size(options.inner_width, options.inner_height);
  webkit_web_view_load_uri(view_.get(), options.start_page.c_str());
}

MainWindow::~MainWindow() {
  if (tick_id_ && view_) gtk_widget_remove_tick_callback(GTK_WIDGET(view_.get()), tick_id_);
  decide_policy_.disconnect();
  create_.disconnect();
  close_.disconnect();
  destroy_.disconnect();
  if (window_) gtk_window_destroy(window_.get());
}

void MainWindow::present() {
  gtk_window_present(window_.get());
}

void MainWindow::load(const std::string& address) {
  webkit_web_view_load_uri(view_.get(), address.c_str());
}

void MainWindow::set_inner_size(int width, int height) {
  // The default size covers the window's whole content, title bar included. Start from the
  // difference measured last time; the tick callback corrects it once the view is laid out.
  int window_width = 0;
  int window_height = 0;
  gtk_window_get_default_size(window_.get(), &window_width, &window_height);
  int extra_width = 0;
  int extra_height = 0;
  if (gtk_widget_get_mapped(GTK_WIDGET(view_.get())) && window_width > 0 && window_height > 0) {
    extra_width = window_width - gtk_widget_get_width(GTK_WIDGET(view_.get()));
    extra_height = window_height - gtk_widget_get_height(GTK_WIDGET(view_.get()));
  }
  wanted_inner_size_ = std::pair(width, height);
  settle_frames_ = kSettleFrames;
  gtk_window_set_default_size(window_.get(), width + extra_width, height + extra_height);
  if (!tick_id_)
    tick_id_ =
        gtk_widget_add_tick_callback(GTK_WIDGET(view_.get()), &MainWindow::on_tick, this, nullptr);
}

void MainWindow::set_min_inner_size(int width, int height) {
  gtk_widget_set_size_request(GTK_WIDGET(view_.get()), width, height);
}

void MainWindow::unminimize() {
  gtk_window_unminimize(window_.get());
}

void MainWindow::show() {
  gtk_widget_set_visible(GTK_WIDGET(window_.get()), TRUE);
}

void MainWindow::focus() {
  gtk_window_present(window_.get());
}

gboolean MainWindow::on_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->adjust_to_inner_size();
  if (window->wanted_inner_size_) return G_SOURCE_CONTINUE;
  window->tick_id_ = 0;
  return G_SOURCE_REMOVE;
}

void MainWindow::adjust_to_inner_size() {
  if (!wanted_inner_size_) return;
  GtkWidget* view = GTK_WIDGET(view_.get());
  const int width = gtk_widget_get_width(view);
  const int height = gtk_widget_get_height(view);
  const auto [wanted_width, wanted_height] = *wanted_inner_size_;
  if ((width == wanted_width && height == wanted_height) || --settle_frames_ <= 0) {
    wanted_inner_size_.reset();
    return;
  }
  if (width <= 0 || height <= 0) return;  // not laid out yet
  int window_width = 0;
  int window_height = 0;
  gtk_window_get_default_size(window_.get(), &window_width, &window_height);
  const int next_width = window_width + (wanted_width - width);
  const int next_height = window_height + (wanted_height - height);
  if (next_width != window_width || next_height != window_height)
    gtk_window_set_default_size(window_.get(), next_width, next_height);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    window->hooks_.new_window_requested(address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (window->hooks_.allow_navigation(address)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // window.open (after a user gesture) arrives here rather than as a new-window decision. It gets
  // the same rule, and never a view: no second window exists.
  auto* window = static_cast<MainWindow*>(self);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  window->hooks_.new_window_requested(uri ? uri : "");
  return nullptr;
}

void MainWindow::on_close(WebKitWebView*, gpointer self) {
  // The view asks to close (a script allowed to, or an automation session): the window goes, and
  // with it the application.
  auto* window = static_cast<MainWindow*>(self);
  if (window->window_) gtk_window_destroy(window->window_.get());
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // GTK is tearing the window down; it must not be destroyed a second time.
  window->destroy_.disconnect();
  window->window_.reset();
  if (window->hooks_.closed) window->hooks_.closed();
}

}  // namespace ruvo::gtk
