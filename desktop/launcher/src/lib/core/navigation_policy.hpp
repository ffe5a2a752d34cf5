#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/schemes.hpp"
#include "core/url/url.hpp"

namespace ruvo {

// Hands an address to the system browser. Its outcome is of no interest to the hooks, and the
// hooks run on the UI thread, so every caller passes one that returns at once.
using ExternalOpener = std::function<void(const std::string& url)>;

enum class NavigationDecision { kAllow, kDeny };

// May the main window load `url`? Launcher, bridge and inert schemes always; http(s) only on the
// loopback names 127.0.0.1 and localhost; nothing else. The local UI's port is the exception: the
// stack serves it on 127.0.0.1 alone, and the name localhost leads the engine to ::1 first, where
// any other program may listen, so localhost:3000 is never loaded in any frame.

bool allow_navigation(const Url& url);

// Whether `url` names the local UI's port through the name localhost.
bool is_local_ui_port_on_localhost(const Url& url);

// True when `host` (as the URL parser serialises it) belongs to a service whose pages open in the
// system browser.
bool is_external_host(std::string_view host);

// Whether `url` is http(s) on an external host: a page of a service the window sends to the
// system browser, its sign-in pages among them.
bool is_external_address(const Url& url);

// Opens `url` in the system browser when it is an external address; otherwise nothing.
void maybe_open_external(const Url& url, const ExternalOpener& opener);

// The main window's navigation hook: allow or deny, handing a denied address to the browser
// when it is external.
NavigationDecision decide_navigation(const Url& url, const ExternalOpener& opener);
// Same for the raw address a web view reports; an address that does not parse is denied and
// opened nowhere.
NavigationDecision decide_navigation(std::string_view address, const ExternalOpener& opener);

// The new-window hook: never a second window; an external address opens in the browser instead.
NavigationDecision decide_new_window(const Url& url, const ExternalOpener& opener);
NavigationDecision decide_new_window(std::string_view address, const ExternalOpener& opener);

}  // namespace ruvo
