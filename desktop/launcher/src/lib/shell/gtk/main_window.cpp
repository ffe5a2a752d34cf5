#include "shell/gtk/main_window.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include "core/link_actions.hpp"
#include "core/url/url.hpp"
#include "core/window_navigation.hpp"
#include "shell/focus_wrap.hpp"
#include "shell/gtk/context_menu_filter.hpp"
#include "shell/gtk/focus_keeping_view.hpp"
#include "shell/gtk/page_events.hpp"

namespace ruvo::gtk {
namespace {

using std::chrono::milliseconds;

// How many frames a size request may take to settle before the window stops correcting it (a
// window manager may refuse a size; the launcher must not fight it forever).
constexpr int kSettleFrames = 60;

constexpr guint kNoticeSeconds = 8;

// Addresses vouched for a download are kept this many at most: a download begins right after
// the answer or click that vouched for it.
constexpr std::size_t kMaxVouchedDownloads = 16;

// The local UI's own page reports the links the user clicks in it, from a script world of its own:
// neither its frames nor the page's scripts can post there, and the navigation a click starts
// does not say which frame it came from. Only the user's clicks count (`isTrusted`).
constexpr const char* kPageClickWorld = "ruvo-page-clicks";
constexpr const char* kPageClickHandler = "ruvoPageClick";
// The body of a function of `localUi` (the local UI's origin) and `handler`. Address patterns name
// no port: the script runs on the local UI's host alone (the launcher's own pages do without a
// world of their own) and itself keeps to the local UI's origin.
constexpr const char* kPageClickScript = R"JS(
  addEventListener("click", (event) => {
    if (!event.isTrusted || location.origin !== localUi) return;
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.href) {
        window.webkit.messageHandlers[handler].postMessage(node.href);
        return;
      }
    }
  }, true);
)JS";

// A web process that ends again this soon after the last one gets its reload later each time, so
// a page that keeps ending it cannot keep the launcher spinning.
constexpr auto kQuickRepeat = std::chrono::seconds(10);
constexpr milliseconds kFirstRetryDelay{1000};
constexpr milliseconds kLongestRetryDelay{30000};

constexpr const char* kNoticeStyle = R"CSS(
.ruvo-notice {
  background-color: rgba(28, 28, 30, 0.92);
  color: #ffffff;
  border-radius: 8px;
  padding: 8px 14px;
  margin-bottom: 16px;
}
)CSS";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
    default:
      return "was ended";
  }
}

// The page ran out of controls and the view kept the focus: the page's other end takes it.
void on_focus_left_page(WebKitWebView* view, gboolean forward, gpointer /*data*/) {
  const std::string script = focus_wrap_script(forward != FALSE);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      kFocusWrapWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, WebKitWebContext* context,
                       WebKitUserContentManager* content, WebKitSettings* settings,
                       const WindowOptions& options, WindowHooks hooks)
    : hooks_(std::move(hooks)), start_page_(options.start_page) {
  window_ = retain(GTK_WINDOW(gtk_application_window_new(app)));
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_.get()), FALSE);
  gtk_window_set_title(window_.get(), options.title.c_str());
  gtk_window_set_resizable(window_.get(), TRUE);

  // Automation is fixed when the view is made: WebDriver only drives views created for it.
  view_ = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(focus_keeping_view_get_type(), "web-context", context, "user-content-manager",
                   content, "settings", settings, "is-controlled-by-automation",
                   options.controlled_by_automation ? TRUE : FALSE, nullptr))));
  // The notice floats over the page; the web view keeps the window's whole content area.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view_.get()));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_notice());
  gtk_window_set_child(window_.get(), overlay);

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
  focus_left_page_ =
      SignalConnection(view_.get(), kFocusLeftPage, G_CALLBACK(&on_focus_left_page), this);

  DownloadHooks download_hooks;
  download_hooks.allow = [this](WebKitWebView* view, const std::string& address) {
    return allows_download(view, address);
  };
  download_hooks.tell_user = [this](const std::string& text) {
    if (window_) show_notice(text);
  };
  downloads_.emplace(std::move(download_hooks));
  downloads_->watch(webkit_web_view_get_network_session(view_.get()));
  watch_page_clicks(content);

  set_inner_size(options.inner_width, options.inner_height);
  webkit_web_view_load_uri(view_.get(), options.start_page.c_str());
}

MainWindow::~MainWindow() {
  // Downloads still on their way are cancelled while the window they report to still stands.
  downloads_.reset();
  if (tick_id_ && view_) gtk_widget_remove_tick_callback(GTK_WIDGET(view_.get()), tick_id_);
  decide_policy_.disconnect();
  create_.disconnect();
  close_.disconnect();
  destroy_.disconnect();
  load_changed_.disconnect();
  load_failed_.disconnect();
  context_menu_.disconnect();
  process_terminated_.disconnect();
  page_click_.disconnect();
  if (content_) {
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), kPageClickHandler,
                                                                  kPageClickWorld);
    if (page_click_script_) {
      webkit_user_content_manager_remove_script(content_.get(), page_click_script_.get());
    }
  }
  notice_hide_.reset();
  reload_.reset();
  if (window_) gtk_window_destroy(window_.get());
}

void MainWindow::deliver_live_output(const std::vector<LiveLine>& batch) {
  gtk::deliver_live_output(view_.get(), batch);
}

void MainWindow::deliver_to_launcher_page(const std::string& name, const std::string& detail_json) {
  gtk::deliver_to_launcher_page(view_.get(), name, detail_json);
}

void MainWindow::clear_service_workers(const std::string& host, std::function<void()> done) {
  struct Clearing {
    GObjectPtr<WebKitWebsiteDataManager> manager;
    std::string host;
    std::function<void()> done;
  };
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(
      webkit_web_view_get_network_session(view_.get()));
  auto clearing = std::make_unique<Clearing>(Clearing{retain(manager), host, std::move(done)});
  constexpr auto kTypes = WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS;
  // The data manager finds what is stored by host; only that host's workers are removed.
  webkit_website_data_manager_fetch(
      manager, kTypes, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
        auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
        GList* all = webkit_website_data_manager_fetch_finish(manager, result, nullptr);
        GList* matching = nullptr;
        for (GList* item = all; item; item = item->next) {
          auto* data_item = static_cast<WebKitWebsiteData*>(item->data);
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
        g_list_free(matching);
        g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
      },
      clearing.release());
}

bool MainWindow::allows_download(WebKitWebView* view, const std::string& address) {
  // Once the window is closed it vouches for nothing.
  if (!window_ || view != view_.get()) return false;
  const std::optional<DownloadVouch> vouch = take_vouch_for_download(address);
  return vouch && download_allowed(
                      {.shown_page = shown_address_, .address = address, .asker = vouch->asker});
}

void MainWindow::watch_page_clicks(WebKitUserContentManager* content) {
  const auto local_ui = Url::parse(kLocalUiBase);
  const std::string pattern =
      local_ui ? local_ui->scheme() + "://" + local_ui->hostname() + "/*" : std::string();
  const char* const hosts[] = {pattern.c_str(), nullptr};
  const std::string source = std::string("((localUi, handler) => {") + kPageClickScript + "})(\"" +
                             std::string(kLocalUiBase) + "\", \"" + kPageClickHandler + "\");";
  page_click_script_ =
      GOwned<WebKitUserScript, webkit_user_script_unref>(webkit_user_script_new_for_world(
          source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPageClickWorld, hosts, nullptr));
  if (!webkit_user_content_manager_register_script_message_handler(content, kPageClickHandler,
                                                                   kPageClickWorld)) {
    // Without the reports no click vouches for a download; nothing else is lost.
    std::cerr << "[ruvo window] cannot watch clicks in the local UI's page; its download links "
                 "will save nothing"
              << std::endl;
    page_click_script_.reset();
    return;
  }
  content_ = retain(content);
  webkit_user_content_manager_add_script(content, page_click_script_.get());
  const std::string signal = std::string("script-message-received::") + kPageClickHandler;
  page_click_ =
      SignalConnection(content, signal.c_str(), G_CALLBACK(&MainWindow::on_page_click), this);
}

void MainWindow::on_page_click(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  if (!jsc_value_is_string(value)) return;
  const GCharPtr address(jsc_value_to_string(value));
  static_cast<MainWindow*>(self)->vouch_for_download(address.get(), DownloadAsker::kMainFrameClick);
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
  GtkWidget* view = GTK_WIDGET(view_.get());
  int window_width = 0;
  int window_height = 0;
  gtk_window_get_default_size(window_.get(), &window_width, &window_height);
  int extra_width = 0;
  int extra_height = 0;
  if (gtk_widget_get_mapped(view) && window_width > 0 && window_height > 0) {
    extra_width = window_width - gtk_widget_get_width(view);
    extra_height = window_height - gtk_widget_get_height(view);
  }
  size_request_ =
      SizeRequest{.wanted = {width, height},
                  .view_before = {gtk_widget_get_width(view), gtk_widget_get_height(view)},
                  .frames_left = kSettleFrames};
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

GtkWidget* MainWindow::make_notice() {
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
  notice_text_ = GTK_LABEL(label);

  GtkWidget* revealer = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_revealer_set_child(GTK_REVEALER(revealer), label);
  gtk_widget_set_halign(revealer, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(revealer, GTK_ALIGN_END);
  // A line to read, not a control: clicks go through to the page below.
  gtk_widget_set_can_target(revealer, FALSE);
  notice_ = GTK_REVEALER(revealer);
  return revealer;
}

void MainWindow::show_notice(const std::string& text) {
  gtk_label_set_text(notice_text_, text.c_str());
  gtk_revealer_set_reveal_child(notice_, TRUE);
  notice_hide_ = SourceId(g_timeout_add_seconds(
      kNoticeSeconds,
      [](gpointer self) -> gboolean {
        auto* window = static_cast<MainWindow*>(self);
        window->notice_hide_.forget();
        gtk_revealer_set_reveal_child(window->notice_, FALSE);
        return G_SOURCE_REMOVE;
      },
      this));
}

gboolean MainWindow::on_tick(GtkWidget*, GdkFrameClock*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  window->adjust_to_inner_size();
  if (window->size_request_) return G_SOURCE_CONTINUE;
  window->tick_id_ = 0;
  return G_SOURCE_REMOVE;
}

void MainWindow::adjust_to_inner_size() {
  if (!size_request_) return;
  GtkWidget* view = GTK_WIDGET(view_.get());
  const std::pair size(gtk_widget_get_width(view), gtk_widget_get_height(view));
  const auto [wanted_width, wanted_height] = size_request_->wanted;
  if (size == size_request_->wanted || --size_request_->frames_left <= 0) {
    size_request_.reset();
    return;
  }
  // Until the window has taken the size asked for, the view keeps the one it had: correcting by
  // that difference would ask for far too large a window, and every extra resize costs a layout
  // and a repaint of the page at that size.
  if (size == size_request_->view_before) return;
  const auto [width, height] = size;
  if (width <= 0 || height <= 0) return;  // not laid out yet
  int window_width = 0;
  int window_height = 0;
  gtk_window_get_default_size(window_.get(), &window_width, &window_height);
  const int next_width = window_width + (wanted_width - width);
  const int next_height = window_height + (wanted_height - height);
  if (next_width != window_width || next_height != window_height) {
    size_request_->view_before = size;
    gtk_window_set_default_size(window_.get(), next_width, next_height);
  }
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return window->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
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
  // Answered now or later; a decision dropped unanswered would be taken as "use", so one that is
  // never answered (the shell went first) is refused.
  struct Pending {
    GObjectPtr<WebKitPolicyDecision> decision;
    bool answered = false;
    ~Pending() {
      if (!answered && decision) webkit_policy_decision_ignore(decision.get());
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->decision = retain(decision);
  window->hooks_.decide_navigation(address,
                                   [pending, owner = std::weak_ptr(window->self_)](bool allowed) {
                                     if (pending->answered) return;
                                     pending->answered = true;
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
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  window->hooks_.new_window_requested(uri ? uri : "");
  return nullptr;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
  auto* window = static_cast<MainWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->shown_address_ = address;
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
  if (!failing_uri || !window->hooks_.main_frame_failed) return FALSE;
  return window->hooks_.main_frame_failed(failing_uri) ? TRUE : FALSE;
}

gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu,
                                     WebKitHitTestResult* hit, gpointer self) {
  const auto text = [](const char* value) { return std::string(value ? value : ""); };
  MenuTargets targets{text(webkit_hit_test_result_get_link_uri(hit)),
                      text(webkit_hit_test_result_get_image_uri(hit)),
                      text(webkit_hit_test_result_get_media_uri(hit))};
  auto* window = static_cast<MainWindow*>(self);
  remove_refused_link_entries(menu, targets, window->shown_address_);
  // Choosing a download entry that is left is the user's own request.
  for (const std::string* target : {&targets.link, &targets.image, &targets.media}) {
    if (!target->empty()) window->vouch_for_download(*target, DownloadAsker::kMenuChoice);
  }
  return FALSE;  // show what is left
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  static_cast<MainWindow*>(self)->reload_after_ended_web_process(reason);
}

void MainWindow::reload_after_ended_web_process(WebKitWebProcessTerminationReason reason) {
  // Without its web process the view shows a frozen picture of the last page. The launcher page
  // is the one address known to be sound: the page that was shown may be the one that ended it.
  const auto now = std::chrono::steady_clock::now();
  if (last_process_end_ && now - *last_process_end_ < kQuickRepeat) {
    reload_delay_ = std::clamp(reload_delay_ * 2, kFirstRetryDelay, kLongestRetryDelay);
  } else {
    reload_delay_ = milliseconds(0);
  }
  last_process_end_ = now;
  std::cerr << "[ruvo window] the page's web process " << termination_text(reason)
            << "; reloading the launcher page";
  if (reload_delay_.count() > 0) std::cerr << " in " << reload_delay_.count() << " ms";
  std::cerr << std::endl;
  reload_ = SourceId(g_timeout_add(
      static_cast<guint>(reload_delay_.count()),
      [](gpointer self) -> gboolean {
        auto* window = static_cast<MainWindow*>(self);
        window->reload_.forget();
        window->load(window->start_page_);
        return G_SOURCE_REMOVE;
      },
      this));
}

// Sub-frame documents are decided here, once the navigation rule has let them load: the
// launcher's own pages never show in a frame, and nothing a frame loads is ever saved to disk
// (hidden frames answering with an attachment would otherwise drop files unasked). Main-frame
// answers keep WebKit's own handling. True when decided.
bool MainWindow::decide_response(WebKitResponsePolicyDecision* decision) {
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
    // WebKit's own handling saves an attachment; the window's own page asked for it.
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers =
        response ? webkit_uri_response_get_http_headers(response) : nullptr;
    char* raw = nullptr;
    if (uri && headers && soup_message_headers_get_content_disposition(headers, &raw, nullptr)) {
      const GCharPtr disposition(raw);
      if (g_ascii_strcasecmp(disposition.get(), "attachment") == 0) {
        vouch_for_download(uri, DownloadAsker::kMainFrameAnswer);
      }
    }
    return false;
  }
  auto* policy = WEBKIT_POLICY_DECISION(decision);
  if (uri && subframe_may_show(uri) &&
      webkit_response_policy_decision_is_mime_type_supported(decision)) {
    webkit_policy_decision_use(policy);
  } else {
    webkit_policy_decision_ignore(policy);
  }
  return true;
}

void MainWindow::vouch_for_download(const std::string& address, DownloadAsker asker) {
  if (vouched_downloads_.size() == kMaxVouchedDownloads) vouched_downloads_.pop_front();
  vouched_downloads_.push_back({address, asker});
}

std::optional<MainWindow::DownloadVouch> MainWindow::take_vouch_for_download(
    const std::string& address) {
  auto found =
      std::find_if(vouched_downloads_.rbegin(), vouched_downloads_.rend(),
                   [&address](const DownloadVouch& vouch) { return vouch.address == address; });
  if (found == vouched_downloads_.rend()) return std::nullopt;
  DownloadVouch vouch = std::move(*found);
  vouched_downloads_.erase(std::next(found).base());
  return vouch;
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
