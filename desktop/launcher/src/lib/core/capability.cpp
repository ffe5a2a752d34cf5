/*
 * Decides whether a command may run for a given window and page origin. Loading reads the
 * permission sets first, adds the built-in ones, and only then reads the capabilities, whose
 * permission names are resolved to plain command sets on the spot. Authorising therefore just
 * walks the capabilities, looking for a single one that holds the command, names the window and
 * accepts the origin. Whatever is not granted is refused, and one malformed configuration entry
 * fails the whole load, so no partly filled table is returned.
 */
#include "core/capability.hpp"

#include <nlohmann/json.hpp>

#include "core/assets.hpp"
#include "core/command_table.hpp"

namespace ruvo {
namespace {

using json = nlohmann::json;
using CommandSet = std::set<std::string, std::less<>>;

// The shell's own permission sets, which the configuration may name but does not define.
const std::map<std::string, CommandSet, std::less<>>& builtin_permission_sets() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::map<std::string, CommandSet, std::less<>> kSets = {
      {"allow-shell-open", {std::string(kShellOpenCommand)}},
      {"allow-deep-link-read", {std::string(kDeepLinkGetCurrentCommand)}},
      {"allow-diagnostics",
       {std::string(kSaveDiagnosticsCommand), std::string(kRevealDiagnosticsCommand)}},
  };
  return kSets;
}

// The key is required: a missing one fails just like a wrong type, while an empty list is
// accepted. One item that is not a string refuses the whole list.
Result<std::vector<std::string>> string_list(const json& object, std::string_view key,
                                             std::string_view where) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array()) {
    return fail(std::string(where) + ": \"" + std::string(key) + "\" must be a list of strings");
  }
  std::vector<std::string> items;
  for (const json& item : *found) {
    if (!item.is_string()) {
      return fail(std::string(where) + ": \"" + std::string(key) + "\" must be a list of strings");
    }
    items.push_back(item.get<std::string>());
  }
  return items;
}

Result<json> parse_object(std::string_view text, std::string_view kind) {
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, text that does not parse yields a discarded value, which is not an object
  // either, so this one test covers both cases.
  if (!parsed.is_object()) return fail("Malformed " + std::string(kind) + ": not a JSON object");
  auto identifier = parsed.find("identifier");
  // Callers read the identifier without testing it again, so its presence, type and non-emptiness
  // must be settled here.
  if (identifier == parsed.end() || !identifier->is_string() ||
      identifier->get<std::string>().empty()) {
    return fail("Malformed " + std::string(kind) + ": no identifier");
  }
  return parsed;
}

// An origin as browsers serialise it: scheme "://" host [":" port], nothing after. Anything else
// (a path, credentials, "null") is never granted.
bool is_serialised_origin(std::string_view origin) {
  std::size_t separator = origin.find("://");
  // "null" has no separator and "://host" has no scheme; both are refused.
  if (separator == std::string_view::npos || separator == 0) return false;
  std::string_view authority = origin.substr(separator + 3);
  if (authority.empty()) return false;
  // A wildcard in a pattern can match any character, so slashes, credentials and the like must be
  // kept out before matching. The casts matter where char is signed: bytes from 0x80 up would
  // otherwise be negative and fall under the wrong test.
  for (char c : authority) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' || c == '*' ||
        static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

bool url_pattern_matches(std::string_view pattern, std::string_view text) {
  // Greedy wildcard matching with one backtrack point: linear enough for patterns of a few stars.
  std::size_t p = 0;
  // `p` and `t` are the positions in pattern and text, `star` is the latest star seen and
  // `star_text` is where the text it covers ends.
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // A star first covers nothing; it is widened only when a later character fails to match.
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and retries from there. With "a*bc" and "abbc", the
      // first b matches but c meets the second b, so the star takes the first b and "bc" then fits
      // the rest.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so any literal left in the pattern means no match: "a*b" does not match
  // "a".
  return p == pattern.size();
}

Result<CommandPermissions> CommandPermissions::load(const PermissionConfig& config) {
  CommandPermissions permissions;

  for (std::string_view text : config.permission_sets) {
    RUVO_TRY(parsed, parse_object(text, "permission set"));
    std::string identifier = (*parsed)["identifier"].get<std::string>();
    std::string where = "Permission set " + identifier;
    // Built-in names are reserved as well, so the configuration cannot redefine what they allow.
    if (permissions.permission_sets_.contains(identifier) ||
        builtin_permission_sets().contains(identifier)) {
      return fail(where + " is defined twice");
    }
    auto commands = parsed->find("commands");
    if (commands == parsed->end() || !commands->is_object()) {
      return fail(where + ": \"commands\" must be an object");
    }
    RUVO_TRY(allowed, string_list(*commands, "allow", where));
    CommandSet set(allowed->begin(), allowed->end());
    // Commands become known through the sets, even when no capability grants them; authorize then
    // reports them as not allowed instead of not found.
    permissions.known_commands_.insert(set.begin(), set.end());
    permissions.permission_sets_.emplace(std::move(identifier), std::move(set));
  }
  // Has to come before the capabilities are read, as they look up built-in and configured names in
  // the same map.
  for (const auto& [identifier, set] : builtin_permission_sets()) {
    permissions.permission_sets_.emplace(identifier, set);
    permissions.known_commands_.insert(set.begin(), set.end());
  }

  for (std::string_view text : config.capabilities) {
    RUVO_TRY(parsed, parse_object(text, "capability"));
    Capability capability;
    capability.identifier = (*parsed)["identifier"].get<std::string>();
    std::string where = "Capability " + capability.identifier;

    RUVO_TRY(windows, string_list(*parsed, "windows", where));
    capability.windows = std::move(windows).value();

    auto local = parsed->find("local");
    // Both "local" and "remote" may be left out, in which case the capability keeps its initial
    // values; when present they must have the right type.
    if (local != parsed->end()) {
      if (!local->is_boolean()) return fail(where + ": \"local\" must be true or false");
      capability.local = local->get<bool>();
    }
    auto remote = parsed->find("remote");
    if (remote != parsed->end()) {
      if (!remote->is_object()) return fail(where + ": \"remote\" must be an object");
      RUVO_TRY(urls, string_list(*remote, "urls", where));
      capability.remote_urls = std::move(urls).value();
    }

    RUVO_TRY(granted, string_list(*parsed, "permissions", where));
    // Copies the commands of each named set into the capability, so sets that overlap merge. An
    // unknown name is an error, which keeps a misspelt permission from silently granting nothing.
    for (const std::string& identifier : *granted) {
      auto set = permissions.permission_sets_.find(identifier);
      if (set == permissions.permission_sets_.end()) {
        return fail(where + " names unknown permission " + identifier);
      }
      capability.commands.insert(set->second.begin(), set->second.end());
    }
    permissions.capabilities_.push_back(std::move(capability));
  }
  return permissions;
}

bool CommandPermissions::grants_to_origin(const Capability& capability,
                                          std::string_view origin) const {
  // The launcher's own pages are governed by `local` alone; no remote pattern can open or close a
  // capability to them.
  if (origin == kAssetOrigin) return capability.local;
  if (!is_serialised_origin(origin)) return false;
  // An origin has no path; it stands for the root of its pages.
  std::string root = std::string(origin) + "/";
  for (const std::string& pattern : capability.remote_urls) {
    if (url_pattern_matches(pattern, root)) return true;
  }
  return false;
}

Status CommandPermissions::authorize(std::string_view window_label,
                                     std::optional<std::string_view> origin,
                                     std::string_view command) const {
  if (!known_commands_.contains(command)) return fail(command_not_found_message(command));

  // Remembers that some capability offered the command to this window, so that the refusal can
  // tell a wrong window from a wrong page.
  bool window_granted = false;
  for (const Capability& capability : capabilities_) {
    if (!capability.commands.contains(command)) continue;
    bool window_matches = false;
    for (const std::string& window : capability.windows) {
      // Labels are compared exactly; a star has no special meaning here.
      if (window == window_label) window_matches = true;
    }
    if (!window_matches) continue;
    window_granted = true;
    // Window and origin must be accepted by the same capability; a match on one cannot be combined
    // with a match on another. A request without an origin is never granted.
    if (origin && grants_to_origin(capability, *origin)) return {};
  }
  if (!window_granted) {
    return fail("Command " + std::string(command) + " is not allowed for this window");
  }
  return fail("Command " + std::string(command) + " is not allowed for this page");
}

// Finds built-in sets as well as configured ones. The pointer refers into this object's map, so it
// must not outlive the object; null means the name is unknown.
const std::set<std::string, std::less<>>* CommandPermissions::permission_set(
    std::string_view identifier) const {
  auto found = permission_sets_.find(identifier);
  return found == permission_sets_.end() ? nullptr : &found->second;
}

}  // namespace ruvo
