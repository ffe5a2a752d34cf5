#pragma once

#include "core/deep_links.hpp"
#include "shell/backend.hpp"

namespace ruvo {

// What the window asks before it uses a sign-in link, for each reason it has to.
Question sign_in_question(SignInQuestion why);

}  // namespace ruvo
