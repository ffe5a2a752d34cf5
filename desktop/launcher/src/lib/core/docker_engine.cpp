/*
 * Works out which Docker endpoint the user's client would talk to and pins a child process to it
 * through DOCKER_HOST. Explicit choices come first, from the environment and then from the context
 * metadata on disk; only after those are the profile's listed sockets tried. The listed engines
 * serve twice: as candidates in that last step and, in the earlier ones, to turn a host into a
 * name to show. A client file that is missing or is not a JSON object counts as no choice, not as
 * an error.
 */
#include "core/docker_engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace ruvo {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnixScheme = "unix://";

// A variable set to the empty string counts as unset, so an empty DOCKER_HOST falls through to the
// next source.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

fs::path client_config_dir() {
  if (auto dir = environment_value("DOCKER_CONFIG")) return *dir;
  return fs::path(environment_value("HOME").value_or("")) / ".docker";
}

std::optional<nlohmann::json> read_json(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value. Anything but a top-level object
  // is turned away too, because callers go on to use `value`, which throws on other types.
  auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> current_context() {
  if (auto named = environment_value("DOCKER_CONTEXT")) return named;
  const auto config = read_json(client_config_dir() / "config.json");
  if (!config) return std::nullopt;
  const auto found = config->find("currentContext");
  if (found == config->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The client keeps each context in a folder named after a digest of its name; the name is inside,
// so the folders are read rather than the digest computed.
std::optional<std::string> context_host(const std::string& context) {
  std::error_code ec;
  fs::directory_iterator folders(client_config_dir() / "contexts" / "meta", ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; folders != end; folders.increment(ec)) {
    if (ec) return std::nullopt;
    const auto meta = read_json(folders->path() / "meta.json");
    // A folder without a readable meta.json is passed over, so a stray one does not end the
    // search. A matching name does end it: when that entry has no docker host, the result is
    // nothing and no further folder is tried.
    if (!meta || meta->value("Name", "") != context) continue;
    const auto endpoints = meta->find("Endpoints");
    if (endpoints == meta->end() || !endpoints->is_object()) return std::nullopt;
    const auto docker = endpoints->find("docker");
    if (docker == endpoints->end() || !docker->is_object()) return std::nullopt;
    const std::string host = docker->value("Host", "");
    if (host.empty()) return std::nullopt;
    return host;
  }
  return std::nullopt;
}

// `equivalent` follows symlinks but needs the files to exist. Comparing resolved paths covers a
// socket that is absent: the existing part is resolved and the rest only normalized.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

std::string name_of_host(const PlatformProfile& profile, std::string_view host) {
  if (host.starts_with(kUnixScheme)) {
    const fs::path socket(host.substr(kUnixScheme.size()));
    for (const EngineService& engine : profile.docker_engines) {
      if (same_file(socket, expand_engine_socket(engine.socket))) return engine.name;
    }
  }
  return "a Docker engine";
}

}  // namespace

fs::path expand_engine_socket(std::string_view socket) {
  std::string text(socket);
  constexpr std::string_view kRuntimeDir = "$XDG_RUNTIME_DIR";
  // Only the first occurrence is replaced. With XDG_RUNTIME_DIR unset and user id 1000,
  // $XDG_RUNTIME_DIR/a.sock becomes /run/user/1000/a.sock.
  if (const auto at = text.find(kRuntimeDir); at != std::string::npos) {
    const std::string runtime_dir =
        environment_value("XDG_RUNTIME_DIR").value_or("/run/user/" + std::to_string(::getuid()));
    text.replace(at, kRuntimeDir.size(), runtime_dir);
  }
  // `substr(1)` drops the tilde but keeps the slash, so with HOME=/home/u the path ~/a.sock
  // becomes /home/u/a.sock.
  if (text.starts_with("~/")) text = environment_value("HOME").value_or("") + text.substr(1);
  return text;
}

std::optional<DockerEngine> find_docker_engine(const PlatformProfile& profile) {
  if (auto host = environment_value("DOCKER_HOST")) {
    return DockerEngine{*host, name_of_host(profile, *host), "DOCKER_HOST"};
  }
  // The name "default" stands for the client's built-in choice, so it is not looked up. A context
  // whose host cannot be found ends up in the same place: the search goes on with the sockets.
  if (auto context = current_context(); context && *context != "default") {
    if (auto host = context_host(*context)) {
      return DockerEngine{*host, name_of_host(profile, *host),
                          "the docker context \u201c" + *context + "\u201d"};
    }
  }

  std::vector<const EngineService*> by_socket;
  for (const EngineService& engine : profile.docker_engines) {
    if (engine.socket_order) by_socket.push_back(&engine);
  }
  if (by_socket.empty()) return std::nullopt;
  // Stable, so engines that share an order keep the profile's order. Only pointers are sorted; the
  // profile's own list stays as it is.
  std::stable_sort(by_socket.begin(), by_socket.end(), [](const auto* a, const auto* b) {
    return *a->socket_order < *b->socket_order;
  });
  for (const EngineService* engine : by_socket) {
    const fs::path socket = expand_engine_socket(engine->socket);
    std::error_code ec;
    // Looks for the socket file without connecting, so an engine that left its socket behind still
    // counts. An error, such as a missing path, reads as false and the next engine is tried.
    if (fs::is_socket(socket, ec)) {
      return DockerEngine{std::string(kUnixScheme) + socket.string(), engine->name, "its socket"};
    }
  }
  const EngineService& first = *by_socket.front();
  return DockerEngine{std::string(kUnixScheme) + expand_engine_socket(first.socket).string(),
                      first.name, "the default socket"};
}

void use_docker_engine(Environment& environment, const PlatformProfile& profile) {
  if (auto engine = find_docker_engine(profile)) environment.set("DOCKER_HOST", engine->host);
}

}  // namespace ruvo
