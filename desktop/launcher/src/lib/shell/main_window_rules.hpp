#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "shell/backend.hpp"
#include "shell/reload_backoff.hpp"
#include "shell/window_downloads.hpp"

namespace ruvo {

// What the main window does on its own, whatever page it shows: its downloads, what its context
// menus offer, the notice line over the page, the focus wrapping round the page, and the reload
// after its web process ended. UI thread only.
class MainWindowRules {
 public:
  struct Hooks {
    // The window, while there is one (null before and after).
    std::function<BackendWindow*()> window;
    std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>
        post_to_ui_after;
    std::function<std::chrono::steady_clock::time_point()> now;
    // Where the launcher's notes go (standard error).
    std::ostream* log = nullptr;
    // The page that is known to be sound.
    std::string start_page;
  };

  explicit MainWindowRules(Hooks hooks);
  MainWindowRules(const MainWindowRules&) = delete;
  MainWindowRules& operator=(const MainWindowRules&) = delete;

  // Fills in the window hooks that are these rules'.
  void add_to(WindowHooks& hooks);
  // The main frame now shows `address`.
  void shown(const std::string& address);
  // Shows `text` over the page for a few seconds.
  void tell_user(const std::string& text);

 private:
  using Token = std::shared_ptr<MainWindowRules*>;
  void web_process_ended(WebProcessEnd reason);
  // Runs `task` after `delay` unless `slot` has been replaced (or these rules are gone) by then.
  void after(std::chrono::milliseconds delay, Token& slot, std::function<void()> task);

  Hooks hooks_;
  WindowDownloads downloads_;
  ReloadBackoff reload_backoff_;
  // One pending reload and one pending hiding of the notice at most: a new one replaces the old.
  Token pending_reload_;
  Token pending_notice_hide_;
};

}  // namespace ruvo
