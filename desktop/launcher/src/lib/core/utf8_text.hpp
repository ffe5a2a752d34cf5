#pragma once

#include <string>
#include <string_view>

namespace ruvo {

bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD (the Encoding Standard's
// decoder behaviour), so the result is always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);

// Drops leading and trailing characters with the Unicode White_Space property. Input that is not
// valid UTF-8 is trimmed only as far as its valid characters reach.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace ruvo
