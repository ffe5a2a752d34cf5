#pragma once

#include <string>

#include "core/platform_profile.hpp"
#include "core/result.hpp"
#include "core/script_runner.hpp"

namespace ruvo {

// The readiness record as compact JSON text. With a runtime, the control script's `preflight`
// answer unchanged (its error text when it fails); without one, the launcher's own record built
// from what it can see of Docker Desktop (never fails then).
Result<std::string> preflight(const PlatformProfile& profile, ScriptObserver* observer = nullptr);

}  // namespace ruvo
