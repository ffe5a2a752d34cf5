#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/platform_profile.hpp"

namespace ruvo {

// The engine the user's docker client talks to.
struct DockerEngine {
  std::string host;  // as DOCKER_HOST takes it: unix:///path, tcp://host:port, …
  // The listed engine whose socket it is ("Docker Engine", "Podman", …), or "a Docker engine".
  std::string name;
  // What named it: "DOCKER_HOST", "the docker context “NAME”", "its socket" (found among the
  // listed ones) or "the default socket" (none of them exists yet).
  std::string chosen_by;
};

// In this order: DOCKER_HOST when set; else the client's current context (DOCKER_CONTEXT, else
// `currentContext` of config.json in DOCKER_CONFIG or ~/.docker) with its docker endpoint; else
// the profile's engine sockets in their socket order, the first that exists, or the first of
// them when none does. Nothing when none of these names one (a profile without engine sockets,
// such as the macOS one, leaves the choice to the client). Reads the environment and the files
// afresh on every call.
std::optional<DockerEngine> find_docker_engine(const PlatformProfile& profile);

// Sets DOCKER_HOST in a child's environment to that engine, so that the client, compose and the
// control script all reach the same one. Leaves the environment alone when there is none.
void use_docker_engine(Environment& environment, const PlatformProfile& profile);

// A listed socket's path: "$XDG_RUNTIME_DIR" (/run/user/<uid> when unset) and a leading "~"
// (HOME) expanded.
std::filesystem::path expand_engine_socket(std::string_view socket);

}  // namespace ruvo
