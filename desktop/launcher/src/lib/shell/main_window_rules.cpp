/*
 * Connects the window's callbacks to the download rules, the menu filter, the focus wrap and the
 * reload after a web process ends. The callbacks capture this object, so it must outlive their
 * use. The window is fetched anew for each action because it may be gone by the time a delayed
 * task runs. Such tasks go through `after`, where a newer task in the same slot cancels the older
 * one.
 */
#include "shell/main_window_rules.hpp"

#include <utility>

#include "core/link_actions.hpp"
#include "shell/context_menu.hpp"
#include "shell/focus_wrap.hpp"
#include "shell/page_scripts.hpp"
#include "shell/thread_role.hpp"

namespace ruvo {
namespace {

constexpr std::chrono::seconds kNoticeTime{8};

}  // namespace

MainWindowRules::MainWindowRules(Hooks hooks)
    : hooks_(std::move(hooks)), downloads_([this](const std::string& text) { tell_user(text); }) {}

void MainWindowRules::add_to(WindowHooks& hooks) {
  RUVO_ASSERT_THREAD(kUi);
  hooks.subframe_may_show = [](const std::string& address) { return subframe_may_show(address); };
  hooks.main_frame_attachment = [this](const std::string& address) {
    downloads_.vouch(address, DownloadAsker::kMainFrameAnswer);
  };
  hooks.download_started = [this](const std::string& address, bool from_this_window) {
    return downloads_.started(address, from_this_window);
  };
  hooks.context_menu = [this](const std::vector<MenuEntry>& entries, const MenuTargets& targets) {
    std::vector<bool> kept = kept_menu_entries(entries, targets, downloads_.shown_address());
    // Choosing a download entry that is left is the user's own request.
    for (const std::string* target : {&targets.link, &targets.image, &targets.media}) {
      if (!target->empty()) downloads_.vouch(*target, DownloadAsker::kMenuChoice);
    }
    return kept;
  };
  hooks.page_message = [this](const std::string& handler, const std::string& text) {
    // Messages from other handlers are ignored; for this one the text is taken as the address that
    // was clicked.
    if (handler == kPageClickHandler) downloads_.vouch(text, DownloadAsker::kMainFrameClick);
  };
  hooks.focus_left_page = [this](bool forward) {
    // The page ran out of controls and the view kept the focus: the page's other end takes it.
    if (BackendWindow* window = hooks_.window()) {
      window->run_script(focus_wrap_script(forward), kFocusWrapWorld);
    }
  };
  hooks.web_process_ended = [this](WebProcessEnd reason) { web_process_ended(reason); };
}

void MainWindowRules::shown(const std::string& address) {
  RUVO_ASSERT_THREAD(kUi);
  downloads_.shown(address);
}

void MainWindowRules::tell_user(const std::string& text) {
  RUVO_ASSERT_THREAD(kUi);
  BackendWindow* window = hooks_.window();
  if (!window) return;
  window->show_notice(text);
  // A second notice restarts the time: shown 5 seconds after the first, it cancels the hiding due
  // at 8 seconds and is itself hidden at 13.
  after(kNoticeTime, pending_notice_hide_, [this] {
    if (BackendWindow* window = hooks_.window()) window->hide_notice();
  });
}

void MainWindowRules::web_process_ended(WebProcessEnd reason) {
  RUVO_ASSERT_THREAD(kUi);
  const std::chrono::milliseconds delay = reload_backoff_.delay_after_end(hooks_.now());
  if (hooks_.log) *hooks_.log << reload_note(reason, delay) << std::endl;
  // Loads the start page, not the page that was showing, since that one may end the process again.
  // Another end before the delay is over replaces this reload.
  after(delay, pending_reload_, [this] {
    if (BackendWindow* window = hooks_.window()) window->load(hooks_.start_page);
  });
}

void MainWindowRules::after(std::chrono::milliseconds delay, Token& slot,
                            std::function<void()> task) {
  // The slot is the token's sole lasting owner, so assigning a new one, or destroying this object,
  // makes the older task's `lock` fail. Only the token's lifetime matters; the pointer in it is
  // not read. This is what lets tasks capture `this`.
  slot = std::make_shared<MainWindowRules*>(this);
  hooks_.post_to_ui_after(delay, [token = std::weak_ptr(slot), task = std::move(task)] {
    RUVO_ASSERT_THREAD(kUi);
    if (token.lock()) task();
  });
}

}  // namespace ruvo
