/*
 * Turns the text of the engine list into `EngineService` records and builds the commands that
 * start them. Parsing is all or nothing: the first bad line ends it with an error, and the entries
 * read so far are dropped. The scope read from each line decides which form both commands take.
 */
#include "core/engine_list.hpp"

#include <charconv>
#include <sstream>

namespace ruvo {

std::vector<std::string> EngineService::start_command(const std::string& service_manager) const {
  if (user_unit) return {service_manager, "--user", "start", unit};
  return {service_manager, "start", unit};
}

std::string EngineService::typed_start_command() const {
  if (user_unit) return "systemctl --user start " + unit;
  return "sudo systemctl start " + unit;
}

Result<std::vector<EngineService>> parse_engine_list(std::string_view text) {
  std::vector<EngineService> engines;
  std::istringstream lines{std::string(text)};
  unsigned number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.find_first_not_of(" \t") == std::string::npos || line.front() == '#') continue;
    std::istringstream fields(line);
    EngineService engine;
    std::string order, scope;
    // White space ends the first five fields and the rest of the line is the name, which may
    // therefore hold spaces. A line with too few fields leaves the name empty, so the one test
    // below catches that.
    fields >> engine.kind >> order >> scope >> engine.unit >> engine.socket >> std::ws;
    std::getline(fields, engine.name);
    const auto bad = [&] {
      return fail("engine list, line " + std::to_string(number) + ": " + line);
    };
    if (engine.name.empty() || (scope != "user" && scope != "system")) return bad();
    engine.user_unit = scope == "user";
    // A dash leaves `socket_order` unset. Otherwise the number must use up the whole field, so
    // "2x", "-1" and values too large for unsigned all fail.
    if (order != "-") {
      unsigned value = 0;
      const auto [end, error] = std::from_chars(order.data(), order.data() + order.size(), value);
      if (error != std::errc{} || end != order.data() + order.size()) return bad();
      engine.socket_order = value;
    }
    engines.push_back(std::move(engine));
  }
  return engines;
}

}  // namespace ruvo
