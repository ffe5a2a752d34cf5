#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ruvo::url_detail {

// Parses the host part of a URL (raw UTF-8, still percent-encoded as written) and returns its
// serialisation: a lower-case ASCII domain, a dotted IPv4 address, a bracketed IPv6 address, or
// for non-special schemes (`is_opaque`) the percent-encoded opaque host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// Exposed for tests and the fuzzer: the IPv4 and IPv6 parsers on their own.
Result<std::uint32_t> parse_ipv4(std::string_view input);
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace ruvo::url_detail
