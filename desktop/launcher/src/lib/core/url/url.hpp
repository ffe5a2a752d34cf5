#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace ruvo {

// A URL record as the WHATWG URL Standard defines it, produced by `Url::parse`.
class Url {
 public:
  // The basic URL parser with no state override. Fails with a short reason such as
  // "relative URL without a base" or "invalid port number".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialiser (with fragment).
  std::string href() const;

  // Raw components.
  const std::string& scheme() const { return scheme_; }  // lower case, no ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Serialised host ("example.com", "127.0.0.1", "[::1]", opaque text, or "" for an empty host).
  const std::optional<std::string>& host() const { return host_; }
  const std::optional<std::uint16_t>& port() const { return port_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool has_opaque_path() const { return opaque_path_; }

  // The getters of the URL API, as the web platform exposes them.
  std::string protocol() const;        // "https:"
  std::string host_with_port() const;  // `host` getter: host and ":port" when there is a port
  std::string hostname() const;
  std::string port_string() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  // The serialisation without query and fragment, for logs that must not carry tokens.
  std::string without_query_and_fragment() const;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one element holding the whole path when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parsing: pairs in order, "+" as space, percent-decoding,
// invalid UTF-8 replaced with U+FFFD.
FormPairs parse_form_urlencoded(std::string_view input);
// application/x-www-form-urlencoded serialising: space as "+", the form percent-encode set.
std::string serialize_form_urlencoded(const FormPairs& pairs);

// http and https: the only schemes the launcher ever hands to a browser. `scheme` as a parsed URL
// holds it (lower case, no ":").
bool is_http_scheme(std::string_view scheme);
// Whether `address` starts with "http://" or "https://" exactly as written: no parsing, no case
// folding, no white space skipped.
bool starts_with_http_scheme(std::string_view address);

}  // namespace ruvo
