#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/local_ui_check.hpp"
#include "core/result.hpp"
#include "core/schemes.hpp"
#include "core/url/url.hpp"

namespace ruvo {

inline constexpr std::string_view kLocalCallbackName = "local-callback";
inline constexpr std::string_view kLocalCallbackPath = "/auth/local-callback";
inline constexpr std::string_view kLocalConnectorCallbackPath = "/auth/local-connector-callback";

// How long a sign-in callback waits for the local UI, and the pause between two probes.
inline constexpr std::chrono::seconds kDeepLinkWait{90};
inline constexpr std::chrono::milliseconds kDeepLinkProbePause{500};

// A `ruvo` link whose host is "local-callback" or whose path, slashes trimmed, ends with it.
bool is_local_callback_link(const Url& link);

// The local UI callback address a local-callback link maps to (its exchange parameter carried
// over, everything else dropped), or nothing when the link carries no usable parameter.
std::optional<std::string> auth_callback_url_from_deep_link(const Url& link);

// The form of a URL that may appear in a log line: scheme, host, port and path only. Query and
// fragment can carry sign-in tokens and user-info can carry credentials, so all three are left
// out.
std::string loggable_url(const Url& url);
// Same for an address held as text; text that does not parse is logged as a placeholder.
std::string loggable_url(std::string_view address);

// Everything the deep-link handling reaches outside itself, so it can run against fakes.
struct DeepLinkEnvironment {
  // What answers on the local UI's address; only the stack itself ends the wait.
  LocalUiCheck local_ui_state;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Receives one diagnostic line, without its newline.
  std::function<void(const std::string&)> write_line;
  std::function<Status(AppHandle&, std::string_view)> navigate;
  // Whether a newer delivery has arrived since this one (none when unset). Only the latest
  // sign-in can still succeed, so an older one gives way at once, wait and all.
  std::function<bool()> superseded;

  // The real check (sparing the question to the stack for the listener `known` knows, when
  // given), system clock, sleep, standard error and `navigate_main_to`.
  static DeepLinkEnvironment real(StackListener* known = nullptr);
};

// Handles the links of one delivery in order, each to completion (wait included) before the next.
// Reports only through diagnostic lines. A callback carries a sign-in token, so it goes to the
// window only while the stack vouches for the listener on the local UI's port: when the wait runs
// out without that, the link is dropped, whoever holds the port.
void handle_auth_deep_links(AppHandle& app, const std::vector<Url>& links,
                            StackListener* known = nullptr, std::function<bool()> superseded = {});
void handle_auth_deep_links(AppHandle& app, const std::vector<Url>& links,
                            const DeepLinkEnvironment& env);

// Parses the addresses of one delivery. One address that does not parse spoils the whole
// delivery, which is then dropped (nothing).
std::optional<std::vector<Url>> parse_deep_link_delivery(const std::vector<std::string>& addresses);
// Same for a delivery carried as a JSON array of strings.
std::optional<std::vector<Url>> parse_deep_link_payload(std::string_view json_array);

}  // namespace ruvo
