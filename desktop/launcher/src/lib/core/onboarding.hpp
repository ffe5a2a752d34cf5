#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/platform_profile.hpp"
#include "core/result.hpp"

namespace ruvo {

struct OnboardingState {
  bool completed = false;
  // Whole seconds since the Unix epoch, in decimal digits.
  std::optional<std::string> completed_at;

  bool operator==(const OnboardingState&) const = default;
};

// {"completed":…,"completed_at":…} with null for a missing time; lets `nlohmann::json j = state`.
void to_json(nlohmann::json& json, const OnboardingState& state);
// The same object as compact JSON text.
std::string to_json(const OnboardingState& state);

// Reads the data folder's onboarding.json. A missing or damaged file reads as not completed; only
// a file that cannot be read (or is not UTF-8) is an error.
Result<OnboardingState> onboarding_state(const PlatformProfile& profile);

// Records now as the completion time, replacing the file whole (never writing through a link).
Result<OnboardingState> complete_onboarding(const PlatformProfile& profile);

}  // namespace ruvo
