#include "core/navigation_policy.hpp"

#include <array>

#include "build_config.hpp"
#include "core/readiness_probe.hpp"

namespace ruvo {
namespace {

// How an entry of the external host list matches a host.
struct ExternalHost {
  std::string_view name;
  bool exact;       // the host equals `name`
  bool subdomains;  // the host ends with "." + `name`
};

// Google and Atlassian are subdomains only: their sign-in hosts live below the bare domains,
// which themselves stay closed.
constexpr std::array<ExternalHost, 8> kFixedExternalHosts{{
    {"slack.com", true, true},
    {"notion.so", true, true},
    {"github.com", true, true},
    {"google.com", false, true},
    {"atlassian.com", false, true},
    {"api.notion.com", true, false},
    {"discord.com", true, false},
    {"login.microsoftonline.com", true, false},
}};

bool matches(const ExternalHost& entry, std::string_view host) {
  if (entry.exact && host == entry.name) return true;
  return entry.subdomains && host.size() > entry.name.size() && host.ends_with(entry.name) &&
         host[host.size() - entry.name.size() - 1] == '.';
}

}  // namespace

bool allow_navigation(const Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme.empty()) return false;
  if (scheme == kBridgeScheme || scheme == "data" || scheme == "blob" || scheme == "asset" ||
      scheme == "about" || scheme == kAssetScheme) {
    return true;
  }
  if (is_http_scheme(scheme)) {
    const auto& host = url.host();
    if (is_local_ui_port_on_localhost(url)) return false;
    return host && (*host == "127.0.0.1" || *host == "localhost");
  }
  return false;
}

bool is_local_ui_port_on_localhost(const Url& url) {
  if (!is_http_scheme(url.scheme()) || url.host() != "localhost") return false;
  const std::uint16_t default_port = url.scheme() == "https" ? 443 : 80;
  return url.port().value_or(default_port) == kLocalUiProbePort;
}

bool is_external_host(std::string_view host) {
  if (host.empty()) return false;
  // An empty product domain (a build without a hosted origin) must not turn into "any host
  // ending with a dot".
  const ExternalHost product{build::kProductDomain, true, true};
  if (!product.name.empty() && matches(product, host)) return true;
  for (const auto& entry : kFixedExternalHosts) {
    if (matches(entry, host)) return true;
  }
  return false;
}

bool is_external_address(const Url& url) {
  return is_http_scheme(url.scheme()) && is_external_host(url.host().value_or(""));
}

void maybe_open_external(const Url& url, const ExternalOpener& opener) {
  if (is_external_address(url)) opener(url.href());
}

NavigationDecision decide_navigation(const Url& url, const ExternalOpener& opener) {
  if (allow_navigation(url)) return NavigationDecision::kAllow;
  maybe_open_external(url, opener);
  return NavigationDecision::kDeny;
}

NavigationDecision decide_navigation(std::string_view address, const ExternalOpener& opener) {
  auto url = Url::parse(address);
  if (!url) return NavigationDecision::kDeny;
  return decide_navigation(*url, opener);
}

NavigationDecision decide_new_window(const Url& url, const ExternalOpener& opener) {
  maybe_open_external(url, opener);
  return NavigationDecision::kDeny;
}

NavigationDecision decide_new_window(std::string_view address, const ExternalOpener& opener) {
  auto url = Url::parse(address);
  if (url) maybe_open_external(*url, opener);
  return NavigationDecision::kDeny;
}

}  // namespace ruvo
