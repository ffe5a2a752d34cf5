#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/local_ui_check.hpp"
#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

inline constexpr std::string_view kMainWindowLabel = "main";
// The local UI served by the runtime stack, and the page the window opens on it.
inline constexpr std::string_view kLocalUiBase = "http://127.0.0.1:3000";
inline constexpr std::string_view kLocalUiChatPath = "/chat";

// The product window's size, applied on every move so the local UI never opens at launcher size.
inline constexpr int kProductWindowWidth = 1280;
inline constexpr int kProductWindowHeight = 840;
inline constexpr int kProductWindowMinWidth = 900;
inline constexpr int kProductWindowMinHeight = 600;

// Moves the main window to `url`: parse, resize, navigate, then bring the window forward. A parse
// failure or a missing window leaves everything untouched; a failed navigation is returned as is
// and the window is not brought forward.
Status navigate_main_to(AppHandle& app, std::string_view url);

// Moves the main window to the local UI's chat page when the stack serves it; returns that address.
// When nothing answers, the error says to start the stack; when another program holds the port,
// the error names it and the window stays where it is. `known`, when given, spares the question
// to the stack when its listener is the one known (see check_local_ui).
Result<std::string> show_local_ui(const PlatformProfile& profile, AppHandle& app,
                                  StackListener* known = nullptr);
Result<std::string> show_local_ui(AppHandle& app, const LocalUiCheck& check);

// `show_local_ui` with a sentence for the page's log.
Result<std::string> stack_open(const PlatformProfile& profile, AppHandle& app,
                               StackListener* known = nullptr);
Result<std::string> stack_open(AppHandle& app, const LocalUiCheck& check);

}  // namespace ruvo
