/*
 * Starts the platform's opener program on an address and turns the outcome into a Status, with the
 * http check as a separate step in front of the launch.
 */
#include "core/system_opener.hpp"

#include "core/child_process.hpp"
#include "core/url/url.hpp"
#include "core/utf8_text.hpp"

namespace ruvo {

Status open_system_url(const PlatformProfile& profile, std::string_view address) {
  // The check and the launch both use the trimmed view, so the opener receives exactly the text
  // that was checked.
  const std::string_view trimmed = trim_unicode_white_space(address);
  if (!starts_with_http_scheme(trimmed)) {
    return fail("Only http(s) URLs are allowed");
  }
  return hand_to_system_opener(profile, trimmed);
}

Status hand_to_system_opener(const PlatformProfile& profile, std::string_view address) {
  ChildCommand command;
  command.argv = profile.system_opener;
  command.argv.emplace_back(address);
  command.output = ChildOutput::kInherit;

  auto ran = run_child(command);
  if (!ran) return fail("Failed to open browser: " + ran.error());
  if (!ran->status.success()) {
    return fail("System browser exited with status " + describe_exit(ran->status));
  }
  return {};
}

}  // namespace ruvo
