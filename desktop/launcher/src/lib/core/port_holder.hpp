#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ruvo {

// A program listening on a TCP port, as far as the operating system tells: its process id and
// name. Both are empty when the socket is seen but its owner is not (another user's process).
struct PortHolder {
  std::optional<pid_t> pid;
  std::string name;
};

// Which local addresses a listener must be bound to for it to count: those whose sockets a
// connection to the scope's loopback address can reach.
enum class ListenScope {
  // answers 127.0.0.1: IPv4 127.0.0.1 and 0.0.0.0; IPv6 ::ffff:127.0.0.1 and ::ffff:0.0.0.0 (the
  // IPv4-mapped ones), and :: unless it accepts IPv6 only (IPV6_V6ONLY)
  kIpv4Loopback,
  kIpv6Loopback,  // answers ::1: ::1 and :: (IPv6 only or not)
};

// The program listening on TCP `port` within `scope`, or nothing when no such listener exists.
//
// One body per system: Linux (port_holder_linux.cpp) asks the kernel for the listening sockets
// through NETLINK_SOCK_DIAG (inet_diag: only TCP listeners on `port`, filtered by the kernel),
// reading `proc_root`/net/tcp and tcp6 instead where sock_diag is refused or `proc_root` is not
// the system's own /proc, and finds the process owning one by its socket inode among
// `proc_root`/<pid>/fd. macOS (port_holder_apple.cpp) learns the same through libproc:
// proc_listpids for the processes, proc_pidinfo(PROC_PIDLISTFDS) for their descriptors and
// proc_pidfdinfo(PROC_PIDFDSOCKETINFO) for a socket listening on that local port (what
// `lsof -nP -iTCP:3000 -sTCP:LISTEN` reports); it has no use for `proc_root`.
std::optional<PortHolder> find_port_holder(std::uint16_t port, ListenScope scope,
                                           const std::filesystem::path& proc_root = "/proc");

// The sockets listening on TCP `port` within `scope`, each named as the system identifies it
// (Linux: its inode; macOS: its process and the kernel's handle for it), with the uid that owns it
// (Linux: the socket's own, from the same table; macOS: its process's effective uid, from
// proc_pidinfo(PROC_PIDTBSDINFO)). A name stays with its socket for the socket's life, so the same
// set seen twice means the same listeners. Empty when nothing listens there, or when the system
// shows no such socket to this user (macOS shows another user's processes to no one but root).
using ListenerIds = std::map<std::string, uid_t>;
ListenerIds find_listeners(std::uint16_t port, ListenScope scope,
                           const std::filesystem::path& proc_root = "/proc");

// What the page tells the user when a program other than the stack holds `port`, e.g.
// "Port 3000 is in use by node (pid 4242). Quit it and click Retry."
std::string port_in_use_message(std::uint16_t port, const std::optional<PortHolder>& holder);

// One line for a report: "node (pid 4242)", "a program this user cannot see" or "nothing".
std::string describe_port_holder(const std::optional<PortHolder>& holder);

}  // namespace ruvo
