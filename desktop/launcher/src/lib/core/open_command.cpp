#include "core/open_command.hpp"

#include <array>
#include <string>

#include "core/command_table.hpp"
#include "core/system_opener.hpp"

namespace ruvo {
namespace {

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool open_address_allowed(std::string_view address) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"mailto:", "tel:", "http://",
                                                                "https://"};
  for (std::string_view prefix : kPrefixes) {
    if (!address.starts_with(prefix)) continue;
    std::string_view rest = address.substr(prefix.size());
    std::size_t words = 0;
    while (words < rest.size() && is_ascii_word(rest[words])) ++words;
    // \w+ must keep at least one word character and leave ".+" at least one character that is
    // not a line feed: a second word character always serves, else the one after the first.
    if (words >= 2) return true;
    if (words == 1 && rest.size() > 1 && rest[1] != '\n') return true;
  }
  return false;
}

Result<nlohmann::json> run_shell_open(const PlatformProfile& profile, const nlohmann::json& args) {
  Result<std::string> path = string_argument(args, "path", "shell:open");
  if (!path) return fail(path.error());
  if (!open_address_allowed(*path)) return fail("Not allowed to open " + *path);
  // The check above is the whole gate: mail and phone links go to their default handlers too.
  Status opened = hand_to_system_opener(profile, *path);
  if (!opened) return fail(opened.error());
  return nlohmann::json(nullptr);
}

}  // namespace ruvo
