#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/link_actions.hpp"
#include "shell/backend.hpp"
#include "shell/gtk/download_guard.hpp"
#include "shell/gtk/glib_owners.hpp"

namespace ruvo::gtk {

// The launcher's one window: a GtkApplicationWindow holding one web view. Sizes given here are
// the web view's own ("inner") size: with client-side decorations the window is larger. Every
// download of the view's network session passes the window's own download rule.
class MainWindow final : public BackendWindow {
 public:
  MainWindow(GtkApplication* app, WebKitWebContext* context, WebKitUserContentManager* content,
             WebKitSettings* settings, const WindowOptions& options, WindowHooks hooks);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  WebKitWebView* web_view() const { return view_.get(); }
  GtkWindow* window() const { return window_.get(); }
  void present() override;
  void load(const std::string& address) override;
  void set_inner_size(int width, int height) override;
  void set_min_inner_size(int width, int height) override;
  void unminimize() override;
  void show() override;
  void focus() override;
  void deliver_live_output(const std::vector<LiveLine>& batch) override;
  void deliver_to_launcher_page(const std::string& name, const std::string& detail_json) override;
  void clear_service_workers(const std::string& host, std::function<void()> done) override;
  // Shows one line of text over the bottom of the page for a few seconds.
  void show_notice(const std::string& text);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_close(WebKitWebView* view, gpointer self);
  static void on_destroy(GtkWidget* window, gpointer self);
  static gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri,
                                 GError* error, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  void adjust_to_inner_size();
  GtkWidget* make_notice();
  void reload_after_ended_web_process(WebKitWebProcessTerminationReason reason);
  bool decide_response(WebKitResponsePolicyDecision* decision);
  static void on_page_click(WebKitUserContentManager* content, JSCValue* value, gpointer self);
  void watch_page_clicks(WebKitUserContentManager* content);

  // What the window itself saw ask for a download of `address`: its main frame was answered with
  // it, or the user's own click asked for it (a link in the local UI's page, a context-menu
  // entry). A frame's script or click can do neither. Each vouches for one download.
  struct DownloadVouch {
    std::string address;
    DownloadAsker asker = DownloadAsker::kUnknown;
  };
  void vouch_for_download(const std::string& address, DownloadAsker asker);
  std::optional<DownloadVouch> take_vouch_for_download(const std::string& address);
  bool allows_download(WebKitWebView* view, const std::string& address);

  WindowHooks hooks_;
  std::string start_page_;
  // The page the window shows: the main frame's last committed address ("" before the first).
  // A navigation still on its way, or one that turned into a download, does not count.
  std::string shown_address_;
  std::deque<DownloadVouch> vouched_downloads_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> view_;
  // Children of the window, which owns them.
  GtkRevealer* notice_ = nullptr;
  GtkLabel* notice_text_ = nullptr;
  SourceId notice_hide_;
  SourceId reload_;
  std::optional<std::chrono::steady_clock::time_point> last_process_end_;
  std::chrono::milliseconds reload_delay_{0};
  // The inner size last asked for, until the view has it or the window stops correcting.
  struct SizeRequest {
    std::pair<int, int> wanted;
    std::pair<int, int> view_before;  // the view's size when the window was last asked to resize
    int frames_left = 0;
  };
  std::optional<SizeRequest> size_request_;
  guint tick_id_ = 0;
  SignalConnection decide_policy_;
  SignalConnection create_;
  SignalConnection close_;
  SignalConnection destroy_;
  SignalConnection load_changed_;
  SignalConnection load_failed_;
  SignalConnection context_menu_;
  SignalConnection process_terminated_;
  SignalConnection focus_left_page_;
  GObjectPtr<WebKitUserContentManager> content_;
  GOwned<WebKitUserScript, webkit_user_script_unref> page_click_script_;
  SignalConnection page_click_;
  std::optional<DownloadGuard> downloads_;
  // Answers to navigation decisions may come after the window is gone; they hold this weakly.
  std::shared_ptr<MainWindow*> self_ = std::make_shared<MainWindow*>(this);
};

}  // namespace ruvo::gtk
