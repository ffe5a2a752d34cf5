#pragma once

#include <functional>
#include <string>

#include "core/platform_profile.hpp"
#include "core/script_runner.hpp"

namespace ruvo {

// What answers on the local UI's address.
enum class LocalUiAnswer {
  kNothing,  // nothing accepts connections there
  kStack,    // the stack: its control script's `status` reports "api=up"
  kOther,    // something accepts connections, but the stack does not say it serves them
};

struct LocalUiState {
  LocalUiAnswer answer = LocalUiAnswer::kNothing;
  // For kOther: what the user is told, naming the program that holds the port where the system
  // says ("Port 3000 is in use by node (pid 4242). Quit it and click Retry.").
  std::string other;
};

using LocalUiCheck = std::function<LocalUiState()>;

// The probe first; when something answers, the control script's `status` decides whether it is
// the stack. A port that accepts connections proves nothing by itself: half the web development
// servers in the world default to port 3000.
LocalUiState check_local_ui(const PlatformProfile& profile, ScriptObserver* observer = nullptr);

// Whether a `status` answer says the stack serves its UI (the token "api=up", any letter case).
bool status_reports_api_up(std::string_view status);

}  // namespace ruvo
