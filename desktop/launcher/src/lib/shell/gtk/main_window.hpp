#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.hpp"
#include "shell/gtk/download_relay.hpp"
#include "shell/gtk/glib_owners.hpp"
#include "shell/size_settling.hpp"

namespace ruvo::gtk {

// What every window's web view is made with.
struct ViewSetup {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  const std::vector<std::string>* page_scripts = nullptr;
  const std::vector<MessagingScript>* messaging_scripts = nullptr;
  // Where the view's connections of some schemes go; null for everywhere directly.
  const ConnectionRoute* route = nullptr;
};

// The launcher's one window: a GtkApplicationWindow holding one web view, with a content manager
// of its own (so that the messages its scripts post are known to come from it). Sizes given here
// are the web view's own ("inner") size: with client-side decorations the window is larger.
class MainWindow final : public BackendWindow {
 public:
  MainWindow(GtkApplication* app, const ViewSetup& setup, WindowId id, const WindowOptions& options,
             WindowHooks hooks);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  WindowId id() const override { return id_; }
  void present() override;
  void load(const std::string& address) override;
  void set_inner_size(int width, int height) override;
  void set_min_inner_size(int width, int height) override;
  void unminimize() override;
  void show() override;
  void focus() override;
  std::string current_address() const override;
  void run_script(const std::string& source, const std::string& world) override;
  void show_notice(const std::string& text) override;
  void hide_notice() override;
  void clear_stored_answers(const std::string& host, std::function<void()> done) override;
  void ask(const Question& question, std::function<void(bool accepted)> answered) override;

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
  static void on_focus_left_page(WebKitWebView* view, gboolean forward, gpointer self);
  // Where one messaging script's messages go.
  struct MessageRoute {
    MainWindow* window;
    std::string world;
    std::string handler;
    SignalConnection received;
  };
  static void on_script_message(WebKitUserContentManager* content, JSCValue* value, gpointer route);
  // A question shown over the window, until it is answered.
  struct AskedQuestion {
    MainWindow* window;
    GObjectPtr<GtkWindow> dialog;
    std::function<void(bool accepted)> answered;
    SignalConnection response;
  };
  static void on_question_response(GtkWidget* dialog, int response, gpointer question);
  // Takes `question` down and answers it.
  void settle(AskedQuestion* question, bool accepted);
  // Every question still shown is declined: the window is going.
  void decline_questions();
  GtkWidget* make_notice();
  bool decide_response(WebKitResponsePolicyDecision* decision);
  void add_scripts(const ViewSetup& setup);
  Size view_size() const;
  Size window_size() const;

  WindowId id_;
  WindowHooks hooks_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  // Children of the window, which owns them.
  GtkRevealer* notice_ = nullptr;
  GtkLabel* notice_text_ = nullptr;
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
  std::vector<std::unique_ptr<MessageRoute>> message_routes_;
  std::vector<std::unique_ptr<AskedQuestion>> questions_;
  std::optional<DownloadRelay> downloads_;
  // Answers to navigation decisions may come after the window is gone; they hold this weakly.
  std::shared_ptr<MainWindow*> self_ = std::make_shared<MainWindow*>(this);
};

// The web view of the window `id` among `app`'s windows; null when there is none.
WebKitWebView* find_web_view(GtkApplication* app, WindowId id);

// The window whose web view is `view`, if it is one of these windows.
std::optional<WindowId> window_of_view(WebKitWebView* view);

}  // namespace ruvo::gtk
