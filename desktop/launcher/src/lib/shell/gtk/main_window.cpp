/*
 * Shows one WebKit web view in a GTK application window and turns the engine's signals into calls
 * on the WindowHooks given at construction. Static handlers receive the MainWindow as raw signal
 * data, ask the matching hook, and hand its verdict back to WebKit. The window's pointer is
 * emptied once GTK destroys the window, and that empty pointer is what the questions, notices and
 * download reports check to see whether the window is still there. Handlers, message routes and
 * the tick callback hold plain pointers, so the destructor has to detach them before the members
 * go.
 */
#include "shell/gtk/main_window.hpp"

#include <algorithm>
#include <utility>

#include "shell/gtk/focus_keeping_view.hpp"

namespace ruvo::gtk {
namespace {

// Where a window's id and web view are kept on its GtkWindow, and the id on the view.
constexpr const char* kWindowIdKey = "ruvo-window-id";
constexpr const char* kWebViewKey = "ruvo-web-view";

constexpr const char* kNoticeStyle = R"CSS(
.ruvo-notice {
  background-color: rgba(28, 28, 30, 0.92);
  color: #ffffff;
  border-radius: 8px;
  padding: 8px 14px;
  margin-bottom: 16px;
}
)CSS";

using WebKitUserScriptPtr = GOwned<WebKitUserScript, webkit_user_script_unref>;

void set_window_id(GObject* object, WindowId id) {
  // Ids count from 1, so the pointer-sized value is never null.
  g_object_set_data(object, kWindowIdKey,
                    reinterpret_cast<gpointer>(static_cast<guintptr>(static_cast<guint64>(id))));
}

// Reads back what set_window_id stored: an id of 3 is kept as the pointer value 3 and returned as
// 3. An object that was never tagged yields a null pointer, hence 0, hence no id.
std::optional<WindowId> window_id_on(GObject* object) {
  const auto value = reinterpret_cast<guintptr>(g_object_get_data(object, kWindowIdKey));
  if (value == 0) return std::nullopt;
  return static_cast<WindowId>(static_cast<std::uint64_t>(value));
}

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return WebProcessEnd::kCrashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return WebProcessEnd::kOutOfMemory;
    // The default shares this answer, so a reason added by a later WebKit counts as a plain end
    // and not as a crash.
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
    default:
      return WebProcessEnd::kEnded;
  }
}

MenuEntry entry_of(WebKitContextMenuItem* item) {
  // Separators are tested first because they carry no stock action of their own and would
  // otherwise come out as kOther.
  if (webkit_context_menu_item_is_separator(item)) return MenuEntry::kSeparator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return MenuEntry::kOpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return MenuEntry::kOpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return MenuEntry::kDownloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return MenuEntry::kOpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return MenuEntry::kDownloadImage;
    // Video and audio share one entry, here and for downloads below, so the hook can't tell them
    // apart by entry alone.
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return MenuEntry::kOpenMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return MenuEntry::kDownloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return MenuEntry::kOpenFrameInNewWindow;
    default:
      return MenuEntry::kOther;
  }
}

using ProxySettingsPtr = GOwned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>;

// Set on the view's own session: a view made for automation may have a session of its own.
void route_connections(WebKitNetworkSession* session, const ConnectionRoute& route) {
  // No host is exempt: without a list of its own the engine would pass loopback by.
  const char* const no_exemptions[] = {nullptr};
  // The null first argument means there is no default proxy: a scheme that is not in the route's
  // list still connects directly.
  const ProxySettingsPtr proxy(webkit_network_proxy_settings_new(nullptr, no_exemptions));
  for (const std::string& scheme : route.schemes) {
    webkit_network_proxy_settings_add_proxy_for_scheme(proxy.get(), scheme.c_str(),
                                                       route.address.c_str());
  }
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy.get());
}

// WebKit returns null for an absent address, and building a std::string from null is undefined, so
// null becomes an empty string here.
std::string text_or_empty(const char* value) {
  return value ? value : "";
}

// GTK 4.8 has no other dialog with a question's buttons; later versions deprecate it, which must
// not fail the build.
#if GTK_CHECK_VERSION(4, 10, 0)
#define RUVO_MESSAGE_DIALOG_BEGIN G_GNUC_BEGIN_IGNORE_DEPRECATIONS
#define RUVO_MESSAGE_DIALOG_END G_GNUC_END_IGNORE_DEPRECATIONS
#else
#define RUVO_MESSAGE_DIALOG_BEGIN
#define RUVO_MESSAGE_DIALOG_END
#endif

// The response the accept button gives; every other one (the decline button, Escape, closing)
// declines.
constexpr int kAcceptResponse = GTK_RESPONSE_ACCEPT;

}  // namespace

// The order matters: the content manager gets its scripts before the view is made with it, and the
// signals, the download watch and the proxy route are in place before the first load, so the start
// page already runs under all of them.
MainWindow::MainWindow(GtkApplication* app, const ViewSetup& setup, WindowId id,
                       const WindowOptions& options, WindowHooks hooks)
    : id_(id), hooks_(std::move(hooks)) {
  window_ = retain(GTK_WINDOW(gtk_application_window_new(app)));
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_.get()), FALSE);
  gtk_window_set_title(window_.get(), options.title.c_str());
  gtk_window_set_resizable(window_.get(), TRUE);

  content_ = adopt(webkit_user_content_manager_new());
  add_scripts(setup);
  // Automation is fixed when the view is made: WebDriver only drives views created for it.
  view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      focus_keeping_view_get_type(), "web-context", setup.context, "user-content-manager",
      content_.get(), "settings", setup.settings, "is-controlled-by-automation",
      options.controlled_by_automation ? TRUE : FALSE, nullptr))));
  // The id goes on both objects because the lookups start from either side: window_of_view reads
  // it from a view, find_web_view from a window.
  set_window_id(G_OBJECT(view_.get()), id_);
  set_window_id(G_OBJECT(window_.get()), id_);
  // This is a plain pointer without a reference; view_ is what keeps the web view alive for those
  // who look it up.
  g_object_set_data(G_OBJECT(window_.get()), kWebViewKey, view_.get());
  // The notice floats over the page; the web view keeps the window's whole content area.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view_.get()));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_notice());
  gtk_window_set_child(window_.get(), overlay);

  // Each handler gets `this` as unowned data, so a connection added here also needs its disconnect
  // in the destructor.
  decide_policy_ = SignalConnection(view_.get(), "decide-policy",
                                    G_CALLBACK(&MainWindow::on_decide_policy), this);
  create_ = SignalConnection(view_.get(), "create", G_CALLBACK(&MainWindow::on_create), this);
  close_ = SignalConnection(view_.get(), "close", G_CALLBACK(&MainWindow::on_close), this);
  destroy_ = SignalConnection(window_.get(), "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
  load_changed_ =
      SignalConnection(view_.get(), "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  load_failed_ =
      SignalConnection(view_.get(), "load-failed", G_CALLBACK(&MainWindow::on_load_failed), this);
  context_menu_ =
      SignalConnection(view_.get(), "context-menu", G_CALLBACK(&MainWindow::on_context_menu), this);
  process_terminated_ = SignalConnection(view_.get(), "web-process-terminated",
                                         G_CALLBACK(&MainWindow::on_web_process_terminated), this);
  focus_left_page_ = SignalConnection(view_.get(), kFocusLeftPage,
                                      G_CALLBACK(&MainWindow::on_focus_left_page), this);

  downloads_.emplace([this](WebKitWebView* view, const std::string& address) {
    // Once the window is closed it vouches for nothing. Without a hook, every download is
    // cancelled.
    if (!hooks_.download_started) return DownloadEvents{};
    // The second argument is true only for a download from this view while the window is open. One
    // from another view, or one that starts after on_destroy emptied window_, is reported with
    // false.
    return hooks_.download_started(address, window_ && view == view_.get());
  });
  WebKitNetworkSession* session = webkit_web_view_get_network_session(view_.get());
  downloads_->watch(session);
  // This must come before the start page is loaded below, or its first connections could go out
  // directly.
  if (setup.route) route_connections(session, *setup.route);

  set_inner_size(options.inner_width, options.inner_height);
  webkit_web_view_load_uri(view_.get(), options.start_page.c_str());
}

// Takes things down from the outside in: first whatever may still call back into the window, then
// the signal handlers, and the GTK window last. The hooks and members are still intact during the
// whole body.
MainWindow::~MainWindow() {
  decline_questions();
  // Downloads still on their way are cancelled while the window they report to still stands.
  downloads_.reset();
  // GTK holds the bare `this` for the tick callback, so a size request that is still settling must
  // be stopped here. An id of 0 means none is running.
  if (tick_id_ && view_) gtk_widget_remove_tick_callback(GTK_WIDGET(view_.get()), tick_id_);
  decide_policy_.disconnect();
  create_.disconnect();
  close_.disconnect();
  // Disconnected before gtk_window_destroy below, so destroying the object does not run on_destroy
  // and the closed hook is not called from the destructor.
  destroy_.disconnect();
  load_changed_.disconnect();
  load_failed_.disconnect();
  context_menu_.disconnect();
  process_terminated_.disconnect();
  focus_left_page_.disconnect();
  // The routes are the data of their signal connections, so each one is disconnected before the
  // vector frees it. Only handlers that were really registered have a route, so nothing else is
  // unregistered.
  for (const auto& route : message_routes_) {
    route->received.disconnect();
    webkit_user_content_manager_unregister_script_message_handler(
        content_.get(), route->handler.c_str(), route->world.c_str());
  }
  // window_ is already empty if the window was closed earlier; on_destroy has seen to that.
  if (window_) gtk_window_destroy(window_.get());
}

// Page scripts run in every frame, in the page's own script world; messaging scripts run only in
// the top frame, in the world they name. Both list pointers in `setup` are dereferenced unchecked
// and must be set, although they default to null; only the route may stay null.
void MainWindow::add_scripts(const ViewSetup& setup) {
  for (const std::string& source : *setup.page_scripts) {
    const WebKitUserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());
  }
  for (const MessagingScript& messaging : *setup.messaging_scripts) {
    // A fresh content manager has no handler of that name yet; a script whose handler could not
    // be had is left out, so that it posts nowhere.
    if (!webkit_user_content_manager_register_script_message_handler(
            content_.get(), messaging.handler.c_str(), messaging.world.c_str())) {
      continue;
    }
    // The pointers borrow from messaging.address_patterns, which outlives the call that reads
    // them.
    std::vector<const char*> patterns;
    for (const std::string& pattern : messaging.address_patterns)
      patterns.push_back(pattern.c_str());
    // WebKit finds the end of the array by this null entry. With no patterns at all, null is
    // passed instead of the array and the script runs at every address.
    patterns.push_back(nullptr);
    const WebKitUserScriptPtr script(webkit_user_script_new_for_world(
        messaging.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, messaging.world.c_str(),
        messaging.address_patterns.empty() ? nullptr : patterns.data(), nullptr));
    webkit_user_content_manager_add_script(content_.get(), script.get());
    // Allocated on its own because its address is the signal's data: it must stay put while
    // message_routes_ grows.
    auto route =
        std::make_unique<MessageRoute>(MessageRoute{this, messaging.world, messaging.handler, {}});
    // The part after "::" limits the connection to one handler's messages: for a handler called
    // "x" the signal is "script-message-received::x".
    const std::string signal = "script-message-received::" + messaging.handler;
    route->received = SignalConnection(content_.get(), signal.c_str(),
                                       G_CALLBACK(&MainWindow::on_script_message), route.get());
    message_routes_.push_back(std::move(route));
  }
}

void MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* route = static_cast<MessageRoute*>(data);
  // Only strings are passed on. Numbers, objects and other values are dropped, not converted, so a
  // script has to serialize what it posts.
  if (!jsc_value_is_string(value) || !route->window->hooks_.page_message) return;
  const GCharPtr text(jsc_value_to_string(value));
  route->window->hooks_.page_message(route->handler, text.get());
}

std::string MainWindow::current_address() const {
  // WebKit has no address for a view before its first load; the result is then empty.
  return text_or_empty(webkit_web_view_get_uri(view_.get()));
}

// Nothing is reported back: without a callback, the script's result and its errors are both lost.
// An empty world name selects the page's own world, where the script shares globals with the page.
void MainWindow::run_script(const std::string& source, const std::string& world) {
  webkit_web_view_evaluate_javascript(
      view_.get(), source.c_str(), static_cast<gssize>(source.size()),
      world.empty() ? nullptr : world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// Works in two asynchronous steps, fetching the stored entries and then removing the matching
// ones. The Clearing object is released into each call and taken back in its callback, so it is
// freed on both paths. `done` runs once whether or not anything matched or an operation failed,
// and it must not be empty. No callback uses the MainWindow, so the work may outlast it.
void MainWindow::clear_stored_answers(const std::string& host, std::function<void()> done) {
  struct Clearing {
    GObjectPtr<WebKitWebsiteDataManager> manager;
    std::string host;
    std::function<void()> done;
  };
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(
      webkit_web_view_get_network_session(view_.get()));
  auto clearing = std::make_unique<Clearing>(Clearing{retain(manager), host, std::move(done)});
  // Only service worker registrations and the two caches are covered; cookies and local storage
  // stay as they are.
  constexpr auto kTypes = static_cast<WebKitWebsiteDataTypes>(
      WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS | WEBKIT_WEBSITE_DATA_DISK_CACHE |
      WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
  // The data manager finds what is stored by host; only that host's entries are removed.
  webkit_website_data_manager_fetch(
      manager, kTypes, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
        auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
        // A failed fetch gives a null list, which ends in the no-match branch below and still
        // calls `done`.
        GList* all = webkit_website_data_manager_fetch_finish(manager, result, nullptr);
        GList* matching = nullptr;
        for (GList* item = all; item; item = item->next) {
          auto* data_item = static_cast<WebKitWebsiteData*>(item->data);
          // The whole names are compared: host "a.example" matches an entry named "a.example" but
          // not one named "b.a.example".
          if (clearing->host == webkit_website_data_get_name(data_item)) {
            matching = g_list_prepend(matching, data_item);
          }
        }
        if (!matching) {
          g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
          clearing->done();
          return;
        }
        webkit_website_data_manager_remove(
            manager, kTypes, matching, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
              webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                        nullptr);
              clearing->done();
            },
            clearing.release());
        // The entries in `matching` are borrowed from `all`, so only its list cells are freed
        // here. Unreferencing the entries through both lists would drop each matching one twice.
        g_list_free(matching);
        g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
      },
      clearing.release());
}

// Without a window the question is declined on the spot, so `answered` may run before this method
// returns. Otherwise it runs later, from settle.
void MainWindow::ask(const Question& question, std::function<void(bool accepted)> answered) {
  if (!window_) {
    answered(false);
    return;
  }
  RUVO_MESSAGE_DIALOG_BEGIN
  GtkWidget* dialog = gtk_message_dialog_new(window_.get(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.title.c_str());
  // The text goes in as an argument of "%s", as the title does above, so a percent sign in it is
  // shown and not read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.body.c_str());
  GtkWidget* decline =
      gtk_dialog_add_button(GTK_DIALOG(dialog), question.decline.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.accept.c_str(), kAcceptResponse);
  RUVO_MESSAGE_DIALOG_END
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  // No default button, and the focus on the one that declines: Enter never accepts by itself.
  gtk_window_set_focus(GTK_WINDOW(dialog), decline);

  // Held by pointer because its address is the data of the response signal and must not move when
  // questions_ grows.
  auto asked = std::make_unique<AskedQuestion>(
      AskedQuestion{this, retain(GTK_WINDOW(dialog)), std::move(answered), {}});
  asked->response = SignalConnection(dialog, "response",
                                     G_CALLBACK(&MainWindow::on_question_response), asked.get());
  // Listed before it is shown, since settle ignores a question it cannot find in the list.
  questions_.push_back(std::move(asked));
  gtk_window_present(GTK_WINDOW(dialog));
}

void MainWindow::on_question_response(GtkWidget*, int response, gpointer data) {
  auto* question = static_cast<AskedQuestion*>(data);
  question->window->settle(question, response == kAcceptResponse);
}

// The question leaves the list and its signal is disconnected before the dialog is destroyed, so a
// late response can't settle it again and `answered` runs at most once. The answer comes last,
// when the list is already consistent; the callback may therefore call ask again, and settle
// touches no member after it.
void MainWindow::settle(AskedQuestion* question, bool accepted) {
  const auto at = std::find_if(questions_.begin(), questions_.end(),
                               [question](const auto& shown) { return shown.get() == question; });
  if (at == questions_.end()) return;
  std::unique_ptr<AskedQuestion> settled = std::move(*at);
  questions_.erase(at);
  settled->response.disconnect();
  gtk_window_destroy(settled->dialog.get());
  settled->answered(accepted);
}

// settle erases from questions_ and runs foreign callbacks, so the loop looks at the list afresh
// each time instead of keeping an iterator.
void MainWindow::decline_questions() {
  while (!questions_.empty()) settle(questions_.back().get(), false);
}

void MainWindow::present() {
  gtk_window_present(window_.get());
}

void MainWindow::load(const std::string& address) {
  webkit_web_view_load_uri(view_.get(), address.c_str());
}

// Both values are 0 until GTK has laid the view out, so this says little before the window is
// shown.
Size MainWindow::view_size() const {
  GtkWidget* view = GTK_WIDGET(view_.get());
  return {gtk_widget_get_width(view), gtk_widget_get_height(view)};
}

// Reads the same property that set_inner_size and on_tick write, so the sizes being compared are
// of one kind.
Size MainWindow::window_size() const {
  Size size;
  gtk_window_get_default_size(window_.get(), &size.width, &size.height);
  return size;
}

void MainWindow::set_inner_size(int width, int height) {
  // The default size covers the window's whole content, title bar included; the tick callback
  // corrects it once the view is laid out.
  const SizeStart start = start_inner_size({width, height}, view_size(), window_size(),
                                           gtk_widget_get_mapped(GTK_WIDGET(view_.get())));
  // A new request replaces one that is still settling. The tick callback already running then
  // works towards the new size, and no second one is added.
  size_request_ = start.request;
  gtk_window_set_default_size(window_.get(), start.window.width, start.window.height);
  if (!tick_id_)
    tick_id_ =
        gtk_widget_add_tick_callback(GTK_WIDGET(view_.get()), &MainWindow::on_tick, this, nullptr);
}

// Runs once per frame while size_request_ holds a request. Each time it compares the view's real
// size with the wanted one and changes the window's size if settle_inner_size returns a
// correction.
gboolean MainWindow::on_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (auto next =
          settle_inner_size(window->size_request_, window->view_size(), window->window_size())) {
    gtk_window_set_default_size(window->window_.get(), next->width, next->height);
  }
  if (window->size_request_) return G_SOURCE_CONTINUE;
  // GTK drops the callback on G_SOURCE_REMOVE. A stale id here would keep set_inner_size from
  // adding a new callback and make the destructor remove one that no longer exists.
  window->tick_id_ = 0;
  return G_SOURCE_REMOVE;
}

void MainWindow::set_min_inner_size(int width, int height) {
  // GTK treats a size request as a minimum. It is set on the view, not the window, so title bar
  // and borders come on top of it.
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

GtkWidget* MainWindow::make_notice() {
  // The static initializer runs once per process, so further calls don't add the same style
  // provider to the display again. Without a default display the notice simply stays unstyled.
  static const bool styled = [] {
    if (GdkDisplay* display = gdk_display_get_default()) {
      const auto css = adopt(gtk_css_provider_new());
      gtk_css_provider_load_from_data(css.get(), kNoticeStyle, -1);
      gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(css.get()),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    return true;
  }();
  static_cast<void>(styled);

  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_widget_add_css_class(label, "ruvo-notice");
  // This pointer and notice_ are not owned; they are valid only as long as the window's widgets,
  // which is why show_notice and hide_notice check window_ first.
  notice_text_ = GTK_LABEL(label);

  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_revealer_set_child(GTK_REVEALER(revealer), label);
  gtk_widget_set_halign(revealer, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(revealer, GTK_ALIGN_END);
  // A line to read, not a control: clicks go through to the page below.
  gtk_widget_set_can_target(revealer, FALSE);
  // A revealer starts with its child hidden, so the empty label is not seen until show_notice has
  // set a text.
  notice_ = GTK_REVEALER(revealer);
  return revealer;
}

void MainWindow::show_notice(const std::string& text) {
  if (!window_) return;
  gtk_label_set_text(notice_text_, text.c_str());
  gtk_revealer_set_reveal_child(notice_, TRUE);
}

void MainWindow::hide_notice() {
  if (window_) gtk_revealer_set_reveal_child(notice_, FALSE);
}

// Returning TRUE tells WebKit that the decision is taken care of, even if the answer comes later;
// FALSE leaves it to WebKit. Responses go to decide_response, requests for a new window are
// reported and refused, and other navigations are put to the decide_navigation hook. That hook and
// new_window_requested are called without a check, so both must be set.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return window->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string address =
      text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    window->hooks_.new_window_requested(address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Answered now or later; a decision dropped unanswered would be taken as "use", so one that is
  // never answered (the shell went first) is refused.
  struct Pending {
    GObjectPtr<WebKitPolicyDecision> decision;
    bool answered = false;
    ~Pending() {
      if (!answered && decision) webkit_policy_decision_ignore(decision.get());
    }
  };
  // Shared because std::function copies its target: all copies of the callback see one `answered`
  // flag, and the destructor's refusal comes only when the last copy is gone.
  auto pending = std::make_shared<Pending>();
  pending->decision = retain(decision);
  window->hooks_.decide_navigation(address,
                                   [pending, owner = std::weak_ptr(window->self_)](bool allowed) {
                                     // The first answer counts. If true arrives and then false,
                                     // the navigation is used and the second call returns here.
                                     if (pending->answered) return;
                                     pending->answered = true;
                                     // The weak pointer only tells whether the MainWindow still
                                     // exists; nothing is read through it. A true that arrives
                                     // after the object is gone is turned into a refusal.
                                     auto alive = owner.lock();
                                     if (!allowed || !alive) {
                                       webkit_policy_decision_ignore(pending->decision.get());
                                       return;
                                     }
                                     webkit_policy_decision_use(pending->decision.get());
                                   });
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // window.open (after a user gesture) arrives here rather than as a new-window decision. It gets
  // the same rule, and never a view: no second window exists.
  auto* window = static_cast<MainWindow*>(self);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  window->hooks_.new_window_requested(
      text_or_empty(request ? webkit_uri_request_get_uri(request) : nullptr));
  return nullptr;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // Started and redirected loads are skipped. At commit the address is the one finally reached
  // after redirects. WebKit also reports FINISHED after a failed load, so main_frame_loaded alone
  // does not prove success.
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<MainWindow*>(self);
  const std::string address = text_or_empty(webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_COMMITTED) {
    if (window->hooks_.main_frame_shown) window->hooks_.main_frame_shown(address);
  } else if (window->hooks_.main_frame_loaded) {
    window->hooks_.main_frame_loaded(address);
  }
}

gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                    GError* error, gpointer self) {
  // A load the launcher or the user stopped, or one that turned into a download, is not a
  // failure of the page's server.
  if (error && (error->domain == WEBKIT_POLICY_ERROR ||
                g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return FALSE;
  }
  auto* window = static_cast<MainWindow*>(self);
  // FALSE lets WebKit show its own error page; TRUE from the hook means the failure has been
  // handled and that page is not shown.
  if (!failing_uri || !window->hooks_.main_frame_failed) return FALSE;
  return window->hooks_.main_frame_failed(failing_uri) ? TRUE : FALSE;
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu,
                                     WebKitHitTestResult* hit, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (!window->hooks_.context_menu) return FALSE;
  const MenuTargets targets{text_or_empty(webkit_hit_test_result_get_link_uri(hit)),
                            text_or_empty(webkit_hit_test_result_get_image_uri(hit)),
                            text_or_empty(webkit_hit_test_result_get_media_uri(hit))};
  // The menu's list is its own and changes with each removal: ask first, remove after.
  std::vector<WebKitContextMenuItem*> items;
  // Runs parallel to `items`: entries[i] describes items[i], and the hook's answer is read by the
  // same index.
  std::vector<MenuEntry> entries;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    items.push_back(item);
    entries.push_back(entry_of(item));
  }
  const std::vector<bool> kept = window->hooks_.context_menu(entries, targets);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An answer shorter than the menu removes the rest: with four items and an answer of {true,
    // false}, item 0 stays and items 1, 2 and 3 go.
    if (i >= kept.size() || !kept[i]) webkit_context_menu_remove(menu, items[i]);
  }
  return FALSE;  // show what is left
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->hooks_.web_process_ended) window->hooks_.web_process_ended(end_of(reason));
}

void MainWindow::on_focus_left_page(WebKitWebView*, gboolean forward, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->hooks_.focus_left_page) window->hooks_.focus_left_page(forward != FALSE);
}

// Sub-frame documents are decided here, once the navigation rule has let them load; main-frame
// answers keep WebKit's own handling, which saves an attachment. True when decided.
bool MainWindow::decide_response(WebKitResponsePolicyDecision* decision) {
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // For the page's own document this only reports an attachment; returning false leaves the
  // decision to WebKit.
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers =
        response ? webkit_uri_response_get_http_headers(response) : nullptr;
    char* raw = nullptr;
    // The call allocates `raw` only when it succeeds, so ownership is taken inside the branch. An
    // answer without HTTP headers is skipped.
    if (uri && headers && soup_message_headers_get_content_disposition(headers, &raw, nullptr)) {
      const GCharPtr disposition(raw);
      // The comparison ignores case, so "Attachment" counts as well, while "inline" does not.
      if (g_ascii_strcasecmp(disposition.get(), "attachment") == 0 &&
          hooks_.main_frame_attachment) {
        hooks_.main_frame_attachment(uri);
      }
    }
    return false;
  }
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  // All conditions must hold, and a missing hook means refusal. A type WebKit cannot display is
  // ignored here and so does not become a download.
  if (uri && hooks_.subframe_may_show && hooks_.subframe_may_show(uri) &&
      webkit_response_policy_decision_is_mime_type_supported(decision)) {
    webkit_policy_decision_use(policy);
  } else {
    webkit_policy_decision_ignore(policy);
  }
  return true;
}

void MainWindow::on_close(WebKitWebView*, gpointer self) {
  // The view asks to close (a script allowed to, or an automation session): the window goes, and
  // with it the application.
  auto* window = static_cast<MainWindow*>(self);
  // Destroying the window runs on_destroy before this call returns, which empties window_ and
  // calls the closed hook. A second close request then finds no window and does nothing.
  if (window->window_) gtk_window_destroy(window->window_.get());
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // GTK is tearing the window down; it must not be destroyed a second time.
  window->destroy_.disconnect();
  // Questions are declined while window_ is still set, and window_ is emptied before the closed
  // hook runs. From within that hook, ask already declines at once and the notice methods do
  // nothing.
  window->decline_questions();
  window->window_.reset();
  if (window->hooks_.closed) window->hooks_.closed();
}

// Windows that carry no id never compare equal, so other windows of the application are passed
// over. The caller gets a borrowed pointer and must take a reference to keep the view.
WebKitWebView* find_web_view(GtkApplication* app, WindowId id) {
  for (GList* at = gtk_application_get_windows(app); at != nullptr; at = at->next) {
    auto* object = G_OBJECT(at->data);
    if (window_id_on(object) == id) {
      return static_cast<WebKitWebView*>(g_object_get_data(object, kWebViewKey));
    }
  }
  return nullptr;
}

// A view that was not made by MainWindow has no stored id and gives no window, just as null does.
std::optional<WindowId> window_of_view(WebKitWebView* view) {
  if (view == nullptr) return std::nullopt;
  return window_id_on(G_OBJECT(view));
}

}  // namespace ruvo::gtk
