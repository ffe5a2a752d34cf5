#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ruvo {

// A container engine a Linux machine may run, as the engine list (the runtime pack's
// `local/docker-engines`, shared with its control script) names it.
struct EngineService {
  std::string kind;  // "desktop", "rootless", "system", "podman"
  // Where its socket comes when no DOCKER_HOST or docker context names the engine; none when it is
  // never looked for that way.
  std::optional<unsigned> socket_order;
  bool user_unit = false;  // the user's service manager starts it, not the system's
  std::string unit;
  std::string socket;  // "$XDG_RUNTIME_DIR" and a leading "~" still to be expanded
  std::string name;    // as the user knows it

  // The service manager's command that starts it, `service_manager` being its program.
  std::vector<std::string> start_command(const std::string& service_manager) const;
  // The same command as a user types it in a terminal (with sudo for a system unit).
  std::string typed_start_command() const;
};

// The list's entries in their order. Empty lines and lines starting with "#" are skipped; a line
// that is not "kind order scope unit socket name…" fails, naming its number.
Result<std::vector<EngineService>> parse_engine_list(std::string_view text);

}  // namespace ruvo
