#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/navigation_policy.hpp"
#include "core/result.hpp"
#include "shell/live_output.hpp"

// What the portable shell asks of a platform's toolkit and web view. One backend is linked into
// the launcher (the build chooses it); it implements the classes below and defines the free
// functions at the end. Everything here runs on the UI thread unless it says otherwise.
namespace ruvo {

// A full HTTP answer to a custom-scheme request.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class BackendWindow;

// One request a page made on one of the shell's schemes. The handler that receives it finishes it
// exactly once; a request dropped unfinished is answered with an error by the backend, since a
// request left open hangs its page.
class SchemeRequest {
 public:
  virtual ~SchemeRequest() = default;
  virtual std::string method() const = 0;
  // The Origin header, when the page's engine sent one.
  virtual std::optional<std::string> origin() const = 0;
  // The path, still percent-encoded ("/" when the address has none).
  virtual std::string path() const = 0;
  // The whole body, refused once it grows beyond `limit` bytes. Reading never waits on the network:
  // the engine hands bodies over in memory.
  virtual Result<std::string> read_body(std::size_t limit) = 0;
  // Whether the web view of `window` made the request (frames inside it included).
  virtual bool made_by(const BackendWindow& window) const = 0;
  virtual void finish(SchemeResponse response) = 0;
};

using SchemeHandler = std::function<void(std::unique_ptr<SchemeRequest> request)>;

struct SchemeOptions {
  // Its pages count as a secure context.
  bool secure = false;
  // Pages of other origins may call it (it answers CORS for the origins it grants itself).
  bool cors_enabled = false;
};

struct WindowOptions {
  std::string title;
  std::string start_page;
  int inner_width = 0;
  int inner_height = 0;
  // Made for a WebDriver session (tests only).
  bool controlled_by_automation = false;
};

// What a window answers with. All run on the UI thread and return quickly.
struct WindowHooks {
  // Whether the web view may load this address (every frame's navigations come here). `answer`
  // is called exactly once, on the UI thread, at once or later: the load waits for it.
  using NavigationAnswer = std::function<void(bool allowed)>;
  std::function<void(const std::string& address, NavigationAnswer answer)> decide_navigation;
  // The main frame now shows `address` (its load committed).
  std::function<void(const std::string& address)> main_frame_shown;
  // The main frame finished loading `address`.
  std::function<void(const std::string& address)> main_frame_loaded;
  // A main-frame load of `address` failed for want of an answer (refused, reset, timed out, not
  // found). True when the shell takes care of it: the engine's error page is then not shown.
  std::function<bool(const std::string& address)> main_frame_failed;
  // A page asked for a new window with this address. No window is ever made.
  std::function<void(const std::string& address)> new_window_requested;
  // The window is going away (the user closed it, or its page asked to close).
  std::function<void()> closed;
};

// A window holding one web view. Sizes are the web view's own ("inner") size. Downloads its pages
// start are the window's to allow or refuse, under the link rules of the core.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual void present() = 0;
  virtual void load(const std::string& address) = 0;
  virtual void set_inner_size(int width, int height) = 0;
  virtual void set_min_inner_size(int width, int height) = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // Hands a batch of live output to the launcher page when, and only when, the window shows it.
  virtual void deliver_live_output(const std::vector<LiveLine>& batch) = 0;
  // Dispatches the event `name` with `detail_json` (a JSON text) to the launcher page when, and
  // only when, the window shows it.
  virtual void deliver_to_launcher_page(const std::string& name,
                                        const std::string& detail_json) = 0;
  // Removes the service workers stored for pages of `host`, then calls `done` on the UI thread
  // (also when there was nothing to remove, or removing failed).
  virtual void clear_service_workers(const std::string& host, std::function<void()> done) = 0;
};

// The events of the application's life, which the backend passes to the shell.
class BackendClient {
 public:
  virtual ~BackendClient() = default;
  // A launch of the application: the first one's own arguments (`remote` false), or a later
  // launch's, handed over by the single-instance mechanism (`remote` true). Addresses the desktop
  // hands the application directly come here too, as the first launch's when they started it.
  // Returns at once.
  virtual void launched(std::vector<std::string> addresses, bool remote) = 0;
  // The desktop asks the running application to come forward.
  virtual void activated() = 0;
  // A WebDriver session wants the window to drive: the main window, made if need be, or null
  // once it has closed.
  virtual BackendWindow* automation_window() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Both are collected before `run` and take effect when the web engine is set up: every page
  // and frame of every window gets the scripts at document start, in the order added.
  virtual void register_scheme(const std::string& scheme, SchemeOptions options,
                               SchemeHandler handler) = 0;
  virtual void add_page_script(std::string source) = 0;

  // Runs the application with its single-instance rule until it ends (the last window closed).
  // `args` are the process's arguments, the program's name first. Returns the exit status.
  virtual int run(std::vector<std::string> args, BackendClient& client) = 0;

  // A window with one web view on `options.start_page`. Only during `run`.
  virtual std::unique_ptr<BackendWindow> create_window(const WindowOptions& options,
                                                       WindowHooks hooks) = 0;

  // Runs `task` on the UI thread, always later, never inside this call; tasks posted from any
  // threads run in the order they were posted. Callable from any thread at any time, until the
  // backend is destroyed.
  virtual void post_to_ui(std::function<void()> task) = 0;
  // Runs `task` on the UI thread once `delay` has passed. Callable from any thread.
  virtual void post_to_ui_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // The directory holding the bundled resources (the runtime pack among them). Any thread.
  virtual Result<std::filesystem::path> bundled_resource_dir() const = 0;

  // The navigation hooks' way to the system browser: starts `opener_argv` followed by the
  // address and returns without waiting for it.
  virtual ExternalOpener detached_opener(std::vector<std::string> opener_argv) = 0;
};

struct BackendOptions {
  std::string app_id;
  std::string product_name;
  bool automation = false;
};

// Sets up the toolkit (the display among it) and the backend. Fails when there is no display.
Result<std::unique_ptr<Backend>> make_backend(const BackendOptions& options);

}  // namespace ruvo
