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

// Why the user is asked before a sign-in link is used.
enum class SignInQuestion {
  // The window sent nobody to sign in lately: any page of the browser may have pushed the link.
  kNotStartedHere,
  // Another link still waits for the stack, and only one of them can be the user's.
  kNewerWhileWaiting,
};

// Everything the deep-link handling reaches outside itself, so it can run against fakes.
struct DeepLinkEnvironment {
  // What answers on the local UI's address; only the stack itself ends the wait.
  LocalUiCheck local_ui_state;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Receives one diagnostic line, without its newline.
  std::function<void(const std::string&)> write_line;
  std::function<Status(AppHandle&, std::string_view)> navigate;
  // Whether the window sent the user to a sign-in service lately (never, when unset).
  std::function<bool()> sign_in_started;
  // Asks the user whether to use the sign-in link that arrived, and waits for the answer: true to
  // use it. Unset, or with nobody left to answer, the link is not used.
  std::function<bool(SignInQuestion)> ask;
  // A link delivered since the handling began, the earliest first; nothing when none is waiting
  // (none, when unset). Taken while a callback waits for the stack, so that a newer one can be
  // asked about meanwhile.
  std::function<std::optional<Url>()> next_link;
  // Whether the application is ending: the link in hand gives up (never, when unset).
  std::function<bool()> ending;

  // The real check (sparing the question to the stack for the listener `known` knows, when
  // given), system clock, sleep, standard error and `navigate_main_to`; nothing else.
  static DeepLinkEnvironment real(StackListener* known = nullptr);
};

// Handles `links` in order, then each link `env.next_link` gives, one at a time. A callback
// carries a sign-in token, so it is used at once only after the window sent the user to sign in;
// otherwise the user is asked first. It then goes to the window only once the stack vouches for
// the listener on the local UI's port: when the wait runs out without that, the link is dropped,
// whoever holds the port. One callback waits at a time; a newer one that arrives meanwhile is
// asked about, and the user's answer keeps one of the two. Reports only through diagnostic lines.
void handle_auth_deep_links(AppHandle& app, const std::vector<Url>& links,
                            const DeepLinkEnvironment& env);

// Parses the addresses of one delivery. One address that does not parse spoils the whole
// delivery, which is then dropped (nothing).
std::optional<std::vector<Url>> parse_deep_link_delivery(const std::vector<std::string>& addresses);
// Same for a delivery carried as a JSON array of strings.
std::optional<std::vector<Url>> parse_deep_link_payload(std::string_view json_array);

}  // namespace ruvo
