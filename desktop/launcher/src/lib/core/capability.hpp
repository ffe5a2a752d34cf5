#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ruvo {

// The command permission configuration as JSON texts: the application's permission sets
// (`{"identifier": "allow-…", "commands": {"allow": [...]}}`) and the capabilities that grant
// them to windows and pages.
struct PermissionConfig {
  std::span<const std::string_view> permission_sets;
  std::span<const std::string_view> capabilities;
};

// Who may call which command: the loaded permission sets and capabilities. Built once at start;
// immutable afterwards, so it can be read from any thread.
class CommandPermissions {
 public:
  // Fails with a description of the first malformed file, duplicate set, or unknown permission.
  static Result<CommandPermissions> load(const PermissionConfig& config);

  // Whether `command` may run for a call from the window labelled `window_label`, made by a page
  // whose request carried `origin` (nullopt when the request had no Origin header). The launcher
  // pages' origin is the local context; any other origin must match a remote URL pattern.
  // Refusals carry the texts the bridge answers with.
  Status authorize(std::string_view window_label, std::optional<std::string_view> origin,
                   std::string_view command) const;

  // The commands a permission set allows, or null when there is no such set.
  const std::set<std::string, std::less<>>* permission_set(std::string_view identifier) const;

 private:
  struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local = false;
    std::vector<std::string> remote_urls;
    std::set<std::string, std::less<>> commands;
  };

  bool grants_to_origin(const Capability& capability, std::string_view origin) const;

  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> permission_sets_;
  std::set<std::string, std::less<>> known_commands_;
  std::vector<Capability> capabilities_;
};

// The bridge's refusal of a name no permission set or command table knows.
std::string command_not_found_message(std::string_view command);

// Matches `text` against a URL pattern in which "*" stands for any sequence of characters and
// every other character stands for itself.
bool url_pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace ruvo
