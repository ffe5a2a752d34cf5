// Deep-link deliveries from anyone who can open a `ruvo:` address: parsing, recognising local
// callbacks, mapping them to the local UI, and the diagnostic lines written about them.
// Checks that the callback address is always a loopback address carrying exactly the exchange
// pair of the link, and that no diagnostic line carries a query or a fragment.
// Input: addresses separated by newlines (one delivery); the whole input is also tried as a JSON
// payload.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/deep_links.hpp"
#include "core/url/url.hpp"

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool carries_query_or_fragment(std::string_view text) {
  return text.find_first_of("?#") != std::string_view::npos;
}

// No windows: navigation goes through the environment below, never through the handle.
class NoApp final : public ruvo::AppHandle {
 public:
  ruvo::Result<std::filesystem::path> resource_dir() const override {
    return ruvo::fail("no resources");
  }
  std::shared_ptr<ruvo::WindowRequests> find_window(std::string_view) override { return nullptr; }
};

const std::string* first_value(const ruvo::FormPairs& pairs, std::string_view key) {
  for (const auto& [name, value] : pairs) {
    if (name == key && !value.empty()) return &value;
  }
  return nullptr;
}

void check_mapping(const ruvo::Url& link) {
  const std::string logged = ruvo::loggable_url(link);
  if (carries_query_or_fragment(logged)) broken("logged form keeps a query or fragment", logged);
  if (ruvo::loggable_url(std::string_view(link.href())) != logged) {
    broken("logged form differs between the URL and its text", link.href());
  }

  if (!ruvo::is_local_callback_link(link)) return;
  if (link.scheme() != "ruvo") broken("a local callback of another scheme", link.href());
  const auto callback = ruvo::auth_callback_url_from_deep_link(link);
  const auto pairs = ruvo::parse_form_urlencoded(link.query().value_or(""));
  const std::string* connector = first_value(pairs, "connector_exchange");
  const std::string* exchange = first_value(pairs, "exchange_token");
  if (!callback) {
    if (connector || exchange) broken("a usable parameter was not carried over", link.href());
    return;
  }

  const auto parsed = ruvo::Url::parse(*callback);
  if (!parsed) broken("callback address does not parse", *callback);
  if (parsed->scheme() != "http" || parsed->host() != "127.0.0.1" || parsed->port() != 3000 ||
      parsed->fragment()) {
    broken("callback address leaves the local UI", *callback);
  }
  const auto carried = ruvo::parse_form_urlencoded(parsed->query().value_or(""));
  if (carried.size() != 1) broken("callback carries other than one pair", *callback);
  const bool to_connector = connector != nullptr;
  const std::string_view expected_path =
      to_connector ? ruvo::kLocalConnectorCallbackPath : ruvo::kLocalCallbackPath;
  const std::string_view expected_key = to_connector ? "connector_exchange" : "exchange_token";
  const std::string& expected_value = to_connector ? *connector : *exchange;
  if (parsed->pathname() != expected_path || carried[0].first != expected_key ||
      carried[0].second != expected_value) {
    broken("callback does not carry the link's exchange pair", *callback);
  }
}

// Runs the handling itself against a local UI that is up at every other look (so that a callback
// waits once, and the next one is asked about meanwhile), a user who answers every question the
// same way, and a window whose failure text echoes the address it was given, as a shell may do.
void check_lines(const std::vector<ruvo::Url>& links, bool navigation_fails, bool accepted) {
  NoApp app;
  std::vector<std::string> lines;
  int looks = 0;
  auto now = std::chrono::system_clock::time_point{};
  const ruvo::DeepLinkEnvironment env{
      .local_ui_state =
          [&looks] {
            if (++looks % 2 == 0) return ruvo::LocalUiState{ruvo::LocalUiAnswer::kStack, {}};
            return ruvo::LocalUiState{};
          },
      .now = [&now] { return now; },
      .sleep = [&now](std::chrono::milliseconds pause) { now += pause; },
      .write_line = [&lines](const std::string& line) { lines.push_back(line); },
      .navigate = [navigation_fails](ruvo::AppHandle&, std::string_view address) -> ruvo::Status {
        if (navigation_fails) {
          return ruvo::fail("could not load " + std::string(address) + "\n(" +
                            std::string(address) + ")");
        }
        return {};
      },
      .sign_in_started = [] { return false; },
      .ask = [accepted](ruvo::SignInQuestion) { return accepted; },
      .next_link = {},
      .ending = {},
  };
  ruvo::handle_auth_deep_links(app, links, env);
  for (const std::string& line : lines) {
    if (!line.starts_with("[ruvo deep-link] ")) broken("line without the prefix", line);
    if (line.find_first_of("\r\n") != std::string::npos) broken("line break inside a line", line);
    if (carries_query_or_fragment(line)) broken("line carries a query or fragment", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> addresses;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    addresses.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (const auto links = ruvo::parse_deep_link_delivery(addresses)) {
    for (const auto& link : *links) check_mapping(link);
    check_lines(*links, size % 2 == 1, size % 4 >= 2);
  } else {
    for (const auto& address : addresses) {
      if (const auto link = ruvo::Url::parse(address)) check_mapping(*link);
    }
  }

  if (const auto links = ruvo::parse_deep_link_payload(text)) {
    for (const auto& link : *links) check_mapping(link);
  }
  return 0;
}
