#pragma once

#include <string_view>

#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

// Opens an http or https address in the system browser through the profile's opener program and
// waits for that program to exit (no time limit). White space around the address is dropped; any
// other scheme is refused before anything runs.
//
// Errors: "Only http(s) URLs are allowed", "Failed to open browser: <system error>",
// "System browser exited with status exit status: N" or "... status signal: N (SIGNAME)".
Status open_system_url(const PlatformProfile& profile, std::string_view address);

// Runs the profile's opener on `address` as given, with no check of its own, and waits for it.
// For callers that have checked the address themselves (mail and phone links included). Errors
// are those of `open_system_url` after its check.
Status hand_to_system_opener(const PlatformProfile& profile, std::string_view address);

}  // namespace ruvo
