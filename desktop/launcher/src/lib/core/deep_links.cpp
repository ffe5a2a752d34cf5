#include "core/deep_links.hpp"

#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/platform_profile.hpp"
#include "core/window_navigation.hpp"

namespace ruvo {
namespace {

constexpr std::string_view kLinePrefix = "[ruvo deep-link] ";

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string callback_address(std::string_view path, const std::string& key,
                             const std::string& value) {
  return std::string(kLocalUiBase) + std::string(path) + "?" +
         serialize_form_urlencoded({{key, value}});
}

// The first pair with this key and a non-empty value, in query order.
const std::string* first_value(const FormPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs) {
    if (name == key && !value.empty()) return &value;
  }
  return nullptr;
}

// Error texts come from the parser and the shell; keep the line a single line and make sure a
// shell that echoes the address cannot put the callback's token into the log.
std::string loggable_error(std::string text, const std::string& address) {
  if (!address.empty()) {
    const std::string safe = loggable_url(std::string_view(address));
    for (auto at = text.find(address); at != std::string::npos;
         at = text.find(address, at + safe.size())) {
      text.replace(at, address.size(), safe);
    }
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

void handle_one(AppHandle& app, const Url& link, const DeepLinkEnvironment& env) {
  const auto line = [&](std::string_view what, std::string_view rest) {
    env.write_line(std::string(kLinePrefix) + std::string(what) + std::string(rest));
  };

  line("received: ", loggable_url(link));
  std::optional<std::string> callback;
  if (is_local_callback_link(link)) callback = auth_callback_url_from_deep_link(link);
  if (!callback) {
    line("ignored (not a local-callback): ", loggable_url(link));
    return;
  }

  // Sign-in usually finishes while the stack is still starting, so give the local UI time to
  // come up.
  const auto deadline = env.now() + kDeepLinkWait;
  bool told_other = false;
  for (;;) {
    if (env.superseded && env.superseded()) {
      line("replaced by a newer link; dropped: ", loggable_url(*callback));
      return;
    }
    const LocalUiState state = env.local_ui_state();
    if (state.answer == LocalUiAnswer::kStack) break;
    if (state.answer == LocalUiAnswer::kOther && !told_other) {
      line("port held by another program; waiting: ", state.other);
      told_other = true;
    }
    if (env.now() > deadline) {
      line("Local UI not up after wait; dropped: ", loggable_url(*callback));
      return;
    }
    env.sleep(kDeepLinkProbePause);
  }

  if (auto moved = env.navigate(app, *callback); moved) {
    line("navigated to ", loggable_url(*callback));
  } else {
    line("navigate failed: ", loggable_error(moved.error(), *callback));
  }
}

}  // namespace

bool is_local_callback_link(const Url& link) {
  if (link.scheme() != kDeepLinkScheme) return false;
  if (link.host() == kLocalCallbackName) return true;
  return trim_slashes(link.pathname()).ends_with(kLocalCallbackName);
}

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
  return url ? loggable_url(*url) : std::string("(unparsable address)");
}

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
      .superseded = {},
  };
}

void handle_auth_deep_links(AppHandle& app, const std::vector<Url>& links, StackListener* known,
                            std::function<bool()> superseded) {
  DeepLinkEnvironment env = DeepLinkEnvironment::real(known);
  env.superseded = std::move(superseded);
  handle_auth_deep_links(app, links, env);
}

void handle_auth_deep_links(AppHandle& app, const std::vector<Url>& links,
                            const DeepLinkEnvironment& env) {
  for (const auto& link : links) handle_one(app, link, env);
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
