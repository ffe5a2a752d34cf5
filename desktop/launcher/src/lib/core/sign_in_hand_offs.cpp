#include "core/sign_in_hand_offs.hpp"

#include "core/navigation_policy.hpp"
#include "core/url/url.hpp"

namespace ruvo {

void SignInHandOffs::noted(std::string_view address, Clock::time_point now) {
  const auto url = Url::parse(address);
  if (!url || !is_external_address(*url)) return;
  std::lock_guard lock(mutex_);
  if (!last_ || *last_ < now) last_ = now;
}

bool SignInHandOffs::recent(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return last_ && *last_ <= now && now - *last_ <= kFreshFor;
}

}  // namespace ruvo
