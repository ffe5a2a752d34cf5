/*
 * Words a port lookup's result for people, keeping apart no holder, a holder without a pid and one
 * with a pid.
 */
#include "core/port_holder.hpp"

#include <string>

namespace ruvo {

std::string describe_port_holder(const std::optional<PortHolder>& holder) {
  if (!holder) return "nothing";
  if (!holder->pid) return "a program this user cannot see";
  const std::string name = holder->name.empty() ? "a program" : holder->name;
  return name + " (pid " + std::to_string(*holder->pid) + ")";
}

std::string port_in_use_message(std::uint16_t port, const std::optional<PortHolder>& holder) {
  std::string text = "Port " + std::to_string(port) + " is in use by ";
  // Without a pid, port 3000 gives "Port 3000 is in use by another program", never "by nothing".
  text += holder && holder->pid ? describe_port_holder(holder) : std::string("another program");
  text += ". Quit it and click Retry.";
  return text;
}

}  // namespace ruvo
