/*
 * Turns sign-in links handed to the application into callback addresses on the local UI and sends
 * the window there once the stack answers. `handle_auth_deep_links` runs one `Handling` object,
 * whose loop either takes in the next link or, while a callback waits, looks at the port once per
 * round. Everything it needs from outside, including clock, sleep and questions to the user, comes
 * through `DeepLinkEnvironment`. Callback addresses carry tokens, so they pass through
 * `loggable_url` or `loggable_error` before they reach a diagnostic line.
 */
#include "core/deep_links.hpp"

#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "core/platform_profile.hpp"
#include "core/window_navigation.hpp"

namespace ruvo {
namespace {

constexpr std::string_view kLinePrefix = "[ruvo deep-link] ";

// Strips every slash at both ends and keeps inner ones: "//a/b//" becomes "a/b". The result is a
// view into the caller's text, so it must not outlive that text.
std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// `path` brings its own leading slash. The value arrives decoded and is encoded again here, so a
// space or "&" inside it cannot break up the query.
std::string callback_address(std::string_view path, const std::string& key,
                             const std::string& value) {
  return std::string(kLocalUiBase) + std::string(path) + "?" +
         serialize_form_urlencoded({{key, value}});
}

// The first pair with this key and a non-empty value, in query order.
const std::string* first_value(const FormPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs) {
    // For "k=&k=x" this skips the empty value and finds "x". The pointer leads into `pairs`, which
    // must stay alive while it is used.
    if (name == key && !value.empty()) return &value;
  }
  return nullptr;
}

// Error texts come from the parser and the shell; keep the line a single line and make sure a
// shell that echoes the address cannot put the callback's token into the log.
std::string loggable_error(std::string text, const std::string& address) {
  if (!address.empty()) {
    const std::string safe = loggable_url(std::string_view(address));
    // The search resumes behind the replacement: an address with nothing to hide can equal its
    // safe form, and starting again at `at` would then find it forever.
    for (auto at = text.find(address); at != std::string::npos;
         at = text.find(address, at + safe.size())) {
      text.replace(at, address.size(), safe);
    }
    // The error may quote only the query, so that part is removed on its own too. For ".../p?k=v"
    // the tail is "?k=v". Each erasure shortens the text, so searching again from `at` still ends.
    if (const auto query = address.find('?'); query != std::string::npos) {
      const std::string tail = address.substr(query);
      for (auto at = text.find(tail); at != std::string::npos; at = text.find(tail, at)) {
        text.erase(at, tail.size());
      }
    }
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void write(const DeepLinkEnvironment& env, std::string_view what, std::string_view rest) {
  env.write_line(std::string(kLinePrefix) + std::string(what) + std::string(rest));
}

// The one callback waiting for the stack.
struct Waiting {
  std::string callback;
  std::chrono::system_clock::time_point deadline;
  // Limits the "port held" line to one per waiting callback, not one per probe.
  bool told_other = false;
};

// Has two states: with `waiting_` empty it takes in links, with `waiting_` set it probes the port.
// It keeps references only, so the constructor's arguments must outlive `run`.
class Handling {
 public:
  Handling(AppHandle& app, const std::vector<Url>& links, const DeepLinkEnvironment& env)
      : app_(app), links_(links), env_(env) {}

  void run() {
    for (;;) {
      // Checked at the top of each round, so after a pause or an answered question the ending is
      // noticed before another link or probe is started.
      if (env_.ending && env_.ending()) {
        if (waiting_) write(env_, "launcher ending; dropped: ", loggable_url(waiting_->callback));
        return;
      }
      if (!waiting_) {
        // With no callback waiting, running out of links ends the handling. In `wait_once` the
        // same empty result only leads to another pause.
        auto link = next_link();
        if (!link) return;
        take_in(*link);
        continue;
      }
      wait_once();
    }
  }

 private:
  std::optional<Url> next_link() {
    if (given_ < links_.size()) return links_[given_++];
    return env_.next_link ? env_.next_link() : std::nullopt;
  }

  // An unset `ask` counts as a no: the waiting callback keeps its place, and a link not started
  // here is ignored.
  bool asked(SignInQuestion question) const { return env_.ask && env_.ask(question); }

  void take_in(const Url& link) {
    write(env_, "received: ", loggable_url(link));
    std::optional<std::string> callback;
    // Stays empty both for another kind of link and for a local-callback link without a usable
    // parameter, so both end in the same "ignored" line.
    if (is_local_callback_link(link)) callback = auth_callback_url_from_deep_link(link);
    if (!callback) {
      write(env_, "ignored (not a local-callback): ", loggable_url(link));
      return;
    }
    // With a callback already waiting, the user is asked even if a sign-in was started here. The
    // waiting deadline is not extended for the time the question takes.
    if (waiting_) {
      if (asked(SignInQuestion::kNewerWhileWaiting)) {
        // Logged before `start_waiting` overwrites the callback that this line names.
        write(env_, "kept the newer link; dropped: ", loggable_url(waiting_->callback));
        start_waiting(std::move(*callback));
      } else {
        write(env_, "kept the waiting link; ignored: ", loggable_url(link));
      }
      return;
    }
    // Asked before the wait, while the user still knows what they were doing.
    const bool started_here = env_.sign_in_started && env_.sign_in_started();
    if (!started_here && !asked(SignInQuestion::kNotStartedHere)) {
      write(env_, "ignored (not started here): ", loggable_url(link));
      return;
    }
    start_waiting(std::move(*callback));
  }

  // Sign-in usually finishes while the stack is still starting, so give the local UI time to
  // come up.
  void start_waiting(std::string callback) {
    // Replaces the whole record, so a newer link gets its own full 90 seconds and a fresh
    // `told_other`.
    waiting_ = Waiting{std::move(callback), env_.now() + kDeepLinkWait};
  }

  // One look at the port: the callback goes, gives up, or waits on, taking in a newer link first
  // when one has come.
  void wait_once() {
    const LocalUiState state = env_.local_ui_state();
    if (state.answer == LocalUiAnswer::kStack) {
      // `waiting_` is emptied before the navigation, so a callback is tried once and a failed
      // attempt is not repeated.
      navigate(std::exchange(waiting_, std::nullopt)->callback);
      return;
    }
    if (state.answer == LocalUiAnswer::kOther && !waiting_->told_other) {
      write(env_, "port held by another program; waiting: ", state.other);
      waiting_->told_other = true;
    }
    // Tested after the probe, so a stack that came up during the last pause still gets its
    // callback.
    if (env_.now() > waiting_->deadline) {
      write(env_, "Local UI not up after wait; dropped: ", loggable_url(waiting_->callback));
      waiting_.reset();
      return;
    }
    // Taking in a link replaces the pause, so the next probe follows without delay.
    if (auto link = next_link()) {
      take_in(*link);
      return;
    }
    env_.sleep(kDeepLinkProbePause);
  }

  void navigate(const std::string& callback) {
    if (auto moved = env_.navigate(app_, callback); moved) {
      write(env_, "navigated to ", loggable_url(callback));
    } else {
      write(env_, "navigate failed: ", loggable_error(moved.error(), callback));
    }
  }

  AppHandle& app_;
  const std::vector<Url>& links_;
  const DeepLinkEnvironment& env_;
  std::size_t given_ = 0;
  std::optional<Waiting> waiting_;
};

}  // namespace

bool is_local_callback_link(const Url& link) {
  if (link.scheme() != kDeepLinkScheme) return false;
  if (link.host() == kLocalCallbackName) return true;
  return trim_slashes(link.pathname()).ends_with(kLocalCallbackName);
}

// `connector_exchange` wins when both parameters have values; an empty one falls through to
// `exchange_token`. A link without a query is read as an empty one and gives nothing.
std::optional<std::string> auth_callback_url_from_deep_link(const Url& link) {
  const FormPairs pairs = parse_form_urlencoded(link.query().value_or(""));
  if (const auto* value = first_value(pairs, "connector_exchange")) {
    return callback_address(kLocalConnectorCallbackPath, "connector_exchange", *value);
  }
  if (const auto* value = first_value(pairs, "exchange_token")) {
    return callback_address(kLocalCallbackPath, "exchange_token", *value);
  }
  return std::nullopt;
}

std::string loggable_url(const Url& url) {
  // The URL serialiser without user-info, query and fragment.
  std::string text = url.scheme();
  text.append(":");
  const std::string path = url.pathname();
  if (url.host()) {
    text.append("//").append(*url.host());
    if (url.port()) text.append(":").append(std::to_string(*url.port()));
  } else if (!url.has_opaque_path() && path.starts_with("//")) {
    text.append("/.");  // keeps a path that begins with "//" from reading as a host
  }
  return text.append(path);
}

std::string loggable_url(std::string_view address) {
  auto url = Url::parse(address);
  // The raw text is not echoed, since it could still contain a token.
  return url ? loggable_url(*url) : std::string("(unparsable address)");
}

// `known` is captured as a plain pointer and must outlive the environment. With `sign_in_started`
// and `ask` left unset, every callback link is ignored as not started here, so a caller that wants
// links used has to fill them in.
DeepLinkEnvironment DeepLinkEnvironment::real(StackListener* known) {
  return DeepLinkEnvironment{
      .local_ui_state = [known] { return check_local_ui(host_profile(), known); },
      .now = [] { return std::chrono::system_clock::now(); },
      .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .write_line =
          [](const std::string& line) {
            std::cerr << line + "\n";
            std::cerr.flush();
          },
      .navigate = [](AppHandle& app, std::string_view url) { return navigate_main_to(app, url); },
      .sign_in_started = {},
      .ask = {},
      .next_link = {},
      .ending = {},
  };
}

// Works on the calling thread and returns only when no link is left or the application is ending.
void handle_auth_deep_links(AppHandle& app, const std::vector<Url>& links,
                            const DeepLinkEnvironment& env) {
  Handling(app, links, env).run();
}

std::optional<std::vector<Url>> parse_deep_link_delivery(
    const std::vector<std::string>& addresses) {
  std::vector<Url> links;
  links.reserve(addresses.size());
  for (const auto& address : addresses) {
    auto url = Url::parse(address);
    if (!url) return std::nullopt;
    links.push_back(std::move(url).value());
  }
  return links;
}

std::optional<std::vector<Url>> parse_deep_link_payload(std::string_view json_array) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an array and so
  // fails the next check. "[]" passes and gives an empty list, not nothing.
  const auto payload = nlohmann::json::parse(json_array, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_array()) return std::nullopt;
  std::vector<std::string> addresses;
  for (const auto& element : payload) {
    if (!element.is_string()) return std::nullopt;
    addresses.push_back(element.get<std::string>());
  }
  return parse_deep_link_delivery(addresses);
}

}  // namespace ruvo
