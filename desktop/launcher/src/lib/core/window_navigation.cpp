#include "core/window_navigation.hpp"

#include "core/url/url.hpp"

namespace ruvo {

Status navigate_main_to(AppHandle& app, std::string_view url) {
  RUVO_TRY(target, Url::parse(url));

  auto window = app.find_window(kMainWindowLabel);
  if (!window) return fail("Main window not found");

  // Size requests may fail on some window managers; the move matters more than the size.
  static_cast<void>(window->set_inner_size(kProductWindowWidth, kProductWindowHeight));
  static_cast<void>(window->set_min_inner_size(kProductWindowMinWidth, kProductWindowMinHeight));

  if (auto navigated = window->navigate(target->href()); !navigated) return navigated;

  // Bringing the window forward is a courtesy; the page is already on its way.
  static_cast<void>(window->unminimize());
  static_cast<void>(window->show());
  static_cast<void>(window->focus());
  return {};
}

Result<std::string> show_local_ui(const PlatformProfile& profile, AppHandle& app,
                                  StackListener* known) {
  return show_local_ui(app, [&profile, known] { return check_local_ui(profile, known); });
}

Result<std::string> show_local_ui(AppHandle& app, const LocalUiCheck& check) {
  const LocalUiState state = check();
  if (state.answer == LocalUiAnswer::kNothing) {
    return fail("Local UI is not reachable on " + std::string(kLocalUiBase) +
                ". Start the stack first.");
  }
  if (state.answer == LocalUiAnswer::kOther) return fail(state.other);
  std::string address = std::string(kLocalUiBase) + std::string(kLocalUiChatPath);
  RUVO_TRY(moved, navigate_main_to(app, address));
  return address;
}

Result<std::string> stack_open(const PlatformProfile& profile, AppHandle& app,
                               StackListener* known) {
  return stack_open(app, [&profile, known] { return check_local_ui(profile, known); });
}

Result<std::string> stack_open(AppHandle& app, const LocalUiCheck& check) {
  auto opened = show_local_ui(app, check);
  if (!opened) return opened;
  return "Opened Mac app UI at " + *opened;
}

}  // namespace ruvo
