#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/navigation_policy.hpp"
#include "core/result.hpp"

// What the portable shell asks of a platform's toolkit and web view. One backend is linked into
// the launcher (the build chooses it); it implements the classes below and defines `make_backend`.
// A backend only translates: every rule, text, timer and queue is the shell's, and what the
// backend reports or is asked for is said in the shell's terms. Everything here runs on the UI
// thread unless it says otherwise.
namespace ruvo {

// A full HTTP answer to a custom-scheme request.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Names a window without reaching the backend's own type: a request says which window's page
// made it, and the backend finds its own window again by the id.
enum class WindowId : std::uint64_t {};

// The body of a request as far as it was read.
struct RequestBody {
  std::string bytes;
  // It went on beyond the limit it was read with; `bytes` then holds only a part.
  bool too_large = false;
};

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
  // The body, read until it ends or grows beyond `limit` bytes. Fails with the engine's reason
  // when it cannot be read. Reading never waits on the network: the engine hands bodies over in
  // memory.
  virtual Result<RequestBody> read_body(std::size_t limit) = 0;
  // Whether the web view of the window `window` made the request (frames inside it included).
  virtual bool made_by(WindowId window) const = 0;
  virtual void finish(SchemeResponse response) = 0;
};

// What a backend answers with for a request the shell dropped unfinished.
SchemeResponse unanswered_request_response();

using SchemeHandler = std::function<void(std::unique_ptr<SchemeRequest> request)>;

struct SchemeOptions {
  // Its pages count as a secure context.
  bool secure = false;
  // Pages of other origins may call it (it answers CORS for the origins it grants itself).
  bool cors_enabled = false;
};

// A script that runs at document start in the main frame of every page of the windows, in a
// script world of its own: the page's scripts neither see it nor reach the handler it posts to.
// It reaches the window's `page_message` hook by posting a string to
// `window.webkit.messageHandlers[handler]`.
struct MessagingScript {
  std::string world;
  std::string handler;
  std::string source;
  // The pages it is meant for ("scheme://host/*"). A backend that cannot narrow it down runs it
  // everywhere, so the script keeps to them itself as well.
  std::vector<std::string> address_patterns;
};

// Where the web engine sends its connections of some schemes.
struct ConnectionRoute {
  // A secret (it holds the endpoint's credentials): never log it.
  std::string address;
  std::vector<std::string> schemes;
};

// A download one of a window's pages started. The backend keeps it while it runs.
class BackendDownload {
 public:
  virtual ~BackendDownload() = default;
  // Stops it; nothing more is written. The download then fails as cancelled.
  virtual void cancel() = 0;
  // Writes it to `file`, which does not exist yet and must not be replaced if it comes to.
  virtual void save_to(const std::filesystem::path& file) = 0;
};

// How the shell follows one download. The backend calls them in this order: at most one
// `destination_wanted`, which answers at once with `save_to` or `cancel`; `failed` if it failed;
// then `finished`, always last. A download cut off by its window closing gets no more calls: the
// backend cancels it and drops these, and the shell's state for it goes with them.
struct DownloadEvents {
  // `suggested_name` is what the server or page proposed; `answer_address` the address the answer
  // finally came from, after redirects ("" when unknown).
  std::function<void(BackendDownload& download, const std::string& suggested_name,
                     const std::string& answer_address)>
      destination_wanted;
  // `reason` is the engine's; `cancelled` when it was cancelled (by `cancel` or the user).
  std::function<void(const std::string& reason, bool cancelled)> failed;
  std::function<void()> finished;
};

// The entries of a page's context menu that act on an address, by what they do with which one.
enum class MenuEntry {
  kOther,  // acts on no address (copy, reload, …)
  kSeparator,
  kOpenLink,
  kOpenLinkInNewWindow,
  kDownloadLink,
  kOpenImageInNewWindow,
  kDownloadImage,
  kOpenMediaInNewWindow,
  kDownloadMedia,
  kOpenFrameInNewWindow,
};

// What a right click hit: the addresses its entries act on ("" for none).
struct MenuTargets {
  std::string link;
  std::string image;
  std::string media;
};

// Why a page's web process ended.
enum class WebProcessEnd { kCrashed, kOutOfMemory, kEnded };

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
  // A sub-frame's document arrived from `address`, which the navigation rule let load: whether the
  // frame may show it. A document the engine cannot show is never shown, whatever this says; one
  // refused is not saved either.
  std::function<bool(const std::string& address)> subframe_may_show;
  // The main frame's navigation to `address` was answered with an attachment: a download of it
  // follows.
  std::function<void(const std::string& address)> main_frame_attachment;
  // A download started: `from_this_window` when this window's web view started it. The answer
  // follows it through; the backend keeps it until the download is over.
  std::function<DownloadEvents(const std::string& address, bool from_this_window)> download_started;
  // A context menu is about to open with `entries`, in its order: which of them it keeps (one
  // flag each).
  std::function<std::vector<bool>(const std::vector<MenuEntry>& entries,
                                  const MenuTargets& targets)>
      context_menu;
  // A messaging script posted `text` to `handler`.
  std::function<void(const std::string& handler, const std::string& text)> page_message;
  // The keyboard focus ran off the page's last control (`forward`, Tab) or its first (Shift+Tab);
  // the view kept it rather than hand it to the toolkit.
  std::function<void(bool forward)> focus_left_page;
  // The page's web process ended; the view shows nothing live until it loads again.
  std::function<void(WebProcessEnd reason)> web_process_ended;
  // The window is going away (the user closed it, or its page asked to close).
  std::function<void()> closed;
};

// A question the window asks the user in its own chrome, out of reach of the page's scripts. In
// each button's text an underscore marks the letter that works with Alt (a toolkit without such
// keys drops it).
struct Question {
  std::string title;
  std::string body;
  std::string accept;
  std::string decline;
};

// A window holding one web view. Sizes are the web view's own ("inner") size.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual WindowId id() const = 0;
  virtual void present() = 0;
  virtual void load(const std::string& address) = 0;
  // Asks for this inner size. The window's frame adds to it, and the window manager may not give
  // exactly what is asked: the backend settles it frame by frame with `settle_inner_size`.
  virtual void set_inner_size(int width, int height) = 0;
  virtual void set_min_inner_size(int width, int height) = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // The address of the page the main frame shows now, as the engine has it ("" before any).
  virtual std::string current_address() const = 0;
  // Runs `source` in the main frame's page, in the script world `world` ("" for the page's own),
  // without waiting for it or its result.
  virtual void run_script(const std::string& source, const std::string& world) = 0;
  // Shows one line over the bottom of the page until `hide_notice` or the next line.
  virtual void show_notice(const std::string& text) = 0;
  virtual void hide_notice() = 0;
  // Removes what the web view keeps that could answer a load for pages of `host` without asking
  // the network (their service workers, and the HTTP disk and memory caches), then calls `done` on
  // the UI thread (also when there was nothing to remove, or removing failed). Cookies and storage
  // stay.
  virtual void clear_stored_answers(const std::string& host, std::function<void()> done) = 0;
  // Shows `question` over the window, modal to it, and calls `answered` exactly once on the UI
  // thread: true for its accept button; false for its decline button, for Escape or closing the
  // question, and when the window goes first. Enter chooses nothing by default.
  virtual void ask(const Question& question, std::function<void(bool accepted)> answered) = 0;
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

// Tasks for the UI thread. Callable from any thread at any time.
class UiQueue {
 public:
  virtual ~UiQueue() = default;
  // Runs `task` on the UI thread, always later, never inside this call; tasks posted from any
  // threads run in the order they were posted.
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on the UI thread once `delay` has passed.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // All are collected before `run` and take effect when the web engine is set up: every page
  // and frame of every window gets the page scripts at document start, in the order added; the
  // messaging scripts go as they say.
  virtual void register_scheme(const std::string& scheme, SchemeOptions options,
                               SchemeHandler handler) = 0;
  virtual void add_page_script(std::string source) = 0;
  virtual void add_messaging_script(MessagingScript script) = 0;
  // The engine's connections for `route.schemes` go through the SOCKS5 endpoint `route.address`
  // ("socks5://user:password@127.0.0.1:port"), with no host exempt, loopback included; every other
  // scheme's connect directly.
  virtual void route_connections(ConnectionRoute route) = 0;

  // Runs the application with its single-instance rule until it ends (the last window closed).
  // `args` are the process's arguments, the program's name first. Returns the exit status.
  virtual int run(std::vector<std::string> args, BackendClient& client) = 0;

  // A window with one web view on `options.start_page`. Only during `run`.
  virtual std::unique_ptr<BackendWindow> create_window(const WindowOptions& options,
                                                       WindowHooks hooks) = 0;

  // The UI thread's queue. It stays usable after the backend is gone (what is posted then never
  // runs), so a worker's job still on its way out when the application ends may post safely.
  virtual std::shared_ptr<UiQueue> ui_queue() = 0;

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

// Sets up the toolkit (the display among it) and the backend. Null when there is no display.
std::unique_ptr<Backend> make_backend(const BackendOptions& options);

}  // namespace ruvo
