#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/platform_profile.hpp"
#include "core/result.hpp"
#include "core/sign_in_hand_offs.hpp"

namespace ruvo {

// The shell's open command's address check: the address matches
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ with \w the ASCII word characters and "." any
// character but a line feed.
bool open_address_allowed(std::string_view address);

// A "mailto:" address without its attach and attachment fields (names compared after
// percent-decoding, in any case, a "#" counting as part of a field); every other field and any
// other address stay as they are.
std::string without_mail_attachments(std::string_view address);

// The built-in `shell:open` with its argument object ({"path": address}): an address that passes
// the check goes to the system's default handler for it (the profile's opener); the answer is
// null on success. `hand_offs`, when given, is told of the address once it has gone.
Result<nlohmann::json> run_shell_open(const PlatformProfile& profile, const nlohmann::json& args,
                                      SignInHandOffs* hand_offs = nullptr);

}  // namespace ruvo
