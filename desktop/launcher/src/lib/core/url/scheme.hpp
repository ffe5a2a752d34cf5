#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ruvo::url_detail {

// The special schemes: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

// The port a special scheme implies (none for file and for every other scheme).
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace ruvo::url_detail
