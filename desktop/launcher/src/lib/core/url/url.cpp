/*
 * Writes a parsed Url back out as text, whole or by component, and holds the http scheme checks.
 * href extends without_query_and_fragment, so both render scheme, credentials, host and path
 * alike. The parser has already percent-encoded the stored strings, so they are joined here
 * without further escaping.
 */
#include "core/url/url.hpp"

namespace ruvo {

std::string Url::without_query_and_fragment() const {
  std::string out = protocol();
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ':' + password_;
      out += '@';
    }
    out += host_with_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path starting "//" would read back as an authority; "/." keeps it a path.
    out += "/.";
  }
  out += pathname();
  return out;
}

std::string Url::href() const {
  std::string out = without_query_and_fragment();
  if (query_) out += '?' + *query_;
  if (fragment_) out += '#' + *fragment_;
  return out;
}

std::string Url::protocol() const {
  return scheme_ + ':';
}

std::string Url::host_with_port() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_.value_or(std::string());
}

std::string Url::port_string() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  // Each segment brings its own slash, so one empty segment gives "/" and no segments give "".
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  return query_ && !query_->empty() ? '?' + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string();
}

bool is_http_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

bool starts_with_http_scheme(std::string_view address) {
  const std::size_t end = address.find("://");
  return end != std::string_view::npos && is_http_scheme(address.substr(0, end));
}

}  // namespace ruvo
