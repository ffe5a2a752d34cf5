#include "core/open_command.hpp"

#include <array>
#include <string>

#include "core/command_table.hpp"
#include "core/system_opener.hpp"
#include "core/url/encoding.hpp"

namespace ruvo {
namespace {

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Header fields of a mail address that some mail clients read as "attach this local file".
bool is_attachment_field(std::string_view field) {
  std::string name = url_detail::percent_decode(field.substr(0, field.find('=')));
  for (char& c : name) c = url_detail::ascii_lower(c);
  const auto first = name.find_first_not_of(" \t");
  const auto last = name.find_last_not_of(" \t");
  if (first == std::string::npos) return false;
  const std::string_view trimmed = std::string_view(name).substr(first, last - first + 1);
  return trimmed == "attach" || trimmed == "attachment";
}

}  // namespace

std::string without_mail_attachments(std::string_view address) {
  std::string scheme(address.substr(0, 7));
  for (char& c : scheme) c = url_detail::ascii_lower(c);
  if (scheme != "mailto:") return std::string(address);
  const std::size_t question = address.find('?');
  if (question == std::string_view::npos) return std::string(address);
  // Everything after the "?" is split, a "#" included: a mail client may not read it as the
  // start of a fragment.
  std::string_view fields = address.substr(question + 1);
  std::string kept;
  bool none_kept = true;
  for (;;) {
    const std::size_t amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    if (!is_attachment_field(field)) {
      if (!none_kept) kept += '&';
      kept += field;
      none_kept = false;
    }
    if (amp == std::string_view::npos) break;
    fields.remove_prefix(amp + 1);
  }
  std::string result(address.substr(0, question));
  if (!none_kept) result += "?" + kept;
  return result;
}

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

Result<nlohmann::json> run_shell_open(const PlatformProfile& profile, const nlohmann::json& args,
                                      SignInHandOffs* hand_offs) {
  RUVO_TRY(path, string_argument(args, "path", kShellOpenCommand));
  if (!open_address_allowed(*path)) return fail("Not allowed to open " + *path);
  // The check above is the whole gate: mail and phone links go to their default handlers too,
  // though never with a request to attach one of the user's files.
  RUVO_TRY(opened, hand_to_system_opener(profile, without_mail_attachments(*path)));
  if (hand_offs) hand_offs->noted(*path, SignInHandOffs::Clock::now());
  return nlohmann::json(nullptr);
}

}  // namespace ruvo
