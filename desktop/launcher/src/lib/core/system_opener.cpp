#include "core/system_opener.hpp"

#include "core/child_process.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {

Status open_system_url(const PlatformProfile& profile, std::string_view address) {
  const std::string_view trimmed = trim_unicode_white_space(address);
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) {
    return fail("Only http(s) URLs are allowed");
  }
  return hand_to_system_opener(profile, trimmed);
}

Status hand_to_system_opener(const PlatformProfile& profile, std::string_view address) {
  ChildSpec spec;
  spec.argv = profile.system_opener;
  spec.argv.emplace_back(address);
  spec.output = ChildOutput::kInherit;

  auto ran = run_child(spec);
  if (!ran) return fail("Failed to open browser: " + ran.error());
  if (!ran->status.success()) {
    return fail("System browser exited with status " + describe_exit(ran->status));
  }
  return {};
}

}  // namespace ruvo
