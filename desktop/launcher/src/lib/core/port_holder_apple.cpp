#include <arpa/inet.h>
#include <libproc.h>
#include <netinet/in.h>
#include <sys/param.h>
#include <sys/proc_info.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/port_holder.hpp"
#include "core/readiness_probe.hpp"

// macOS has no /proc; libproc answers the same questions. proc_listpids names the processes,
// proc_pidinfo(PROC_PIDLISTFDS) a process's descriptors, and proc_pidfdinfo(PROC_PIDFDSOCKETINFO)
// what a socket descriptor is: its kind, TCP state and local address and port (the facts
// `lsof -nP -iTCP:3000 -sTCP:LISTEN` reports). Another user's processes refuse to be looked into.

namespace ruvo {
namespace {

bool is_ipv4_loopback_or_any(const in_addr& address) {
  const std::uint32_t host_order = ntohl(address.s_addr);
  return host_order == INADDR_LOOPBACK || host_order == INADDR_ANY;
}

bool counts(const in_sockinfo& local, ListenScope scope) {
  const bool ipv4 = (local.insi_vflag & INI_IPV4) != 0;
  const bool ipv6 = (local.insi_vflag & INI_IPV6) != 0;
  const in6_addr& v6 = local.insi_laddr.ina_6;
  if (scope == ListenScope::kIpv4Loopback) {
    // The kernel marks a socket that takes IPv4 connections (INI_IPV4): an IPv4 socket, an IPv6
    // one on :: without IPV6_V6ONLY (netstat's "tcp46"), and one bound to an IPv4-mapped address,
    // which it turns into an IPv4 socket. An IPv6-only :: never takes them.
    if (ipv4 && is_ipv4_loopback_or_any(local.insi_laddr.ina_46.i46a_addr4)) return true;
    if (!ipv6 || !IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    in_addr mapped{};
    std::memcpy(&mapped, &v6.s6_addr[12], sizeof mapped);
    return is_ipv4_loopback_or_any(mapped);
  }
  return ipv6 && (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6));
}

// What socket `descriptor` of `pid` is, when it listens on `port` within `scope`.
std::optional<socket_fdinfo> listening_socket(pid_t pid, const proc_fdinfo& descriptor,
                                              std::uint16_t port, ListenScope scope) {
  if (descriptor.proc_fdtype != PROX_FDTYPE_SOCKET) return std::nullopt;
  socket_fdinfo info{};
  if (::proc_pidfdinfo(pid, descriptor.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) !=
      static_cast<int>(sizeof info)) {
    return std::nullopt;
  }
  if (info.psi.soi_kind != SOCKINFO_TCP) return std::nullopt;
  const tcp_sockinfo& tcp = info.psi.soi_proto.pri_tcp;
  if (tcp.tcpsi_state != TSI_S_LISTEN) return std::nullopt;
  const in_sockinfo& local = tcp.tcpsi_ini;
  if (ntohs(static_cast<std::uint16_t>(local.insi_lport)) != port || !counts(local, scope)) {
    return std::nullopt;
  }
  return info;
}

// Calls `visit(pid, info)` for each socket listening on `port` within `scope` in the processes
// this user may look into, until it returns false.
template <typename Visit>
void for_each_listener(std::uint16_t port, ListenScope scope, Visit visit) {
  const int pid_bytes = ::proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
  if (pid_bytes <= 0) return;
  // Room for processes started between the two calls.
  std::vector<pid_t> pids(static_cast<std::size_t>(pid_bytes) / sizeof(pid_t) + 64);
  const int listed =
      ::proc_listpids(PROC_ALL_PIDS, 0, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (listed <= 0) return;
  pids.resize(static_cast<std::size_t>(listed) / sizeof(pid_t));

  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    const int fd_bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (fd_bytes <= 0) continue;
    std::vector<proc_fdinfo> descriptors(static_cast<std::size_t>(fd_bytes) / sizeof(proc_fdinfo));
    const int filled = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, descriptors.data(),
                                      static_cast<int>(descriptors.size() * sizeof(proc_fdinfo)));
    if (filled <= 0) continue;
    descriptors.resize(static_cast<std::size_t>(filled) / sizeof(proc_fdinfo));
    for (const proc_fdinfo& descriptor : descriptors) {
      const auto info = listening_socket(pid, descriptor, port, scope);
      if (info && !visit(pid, *info)) return;
    }
  }
}

}  // namespace

ListenerIds find_listeners(std::uint16_t port, ListenScope scope,
                           const std::filesystem::path& /*proc_root*/) {
  ListenerIds ids;
  for_each_listener(port, scope, [&ids](pid_t pid, const socket_fdinfo& info) {
    proc_bsdinfo process{};
    if (::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &process, sizeof process) != sizeof process) {
      return true;  // gone meanwhile
    }
    ids.emplace(std::to_string(pid) + ":" + std::to_string(info.psi.soi_so), process.pbi_uid);
    return true;
  });
  return ids;
}

std::optional<PortHolder> find_port_holder(std::uint16_t port, ListenScope scope,
                                           const std::filesystem::path& /*proc_root*/) {
  std::optional<PortHolder> holder;
  for_each_listener(port, scope, [&holder](pid_t pid, const socket_fdinfo&) {
    char name[2 * MAXCOMLEN + 1] = {};
    static_cast<void>(::proc_name(pid, name, sizeof name));
    holder = PortHolder{pid, name};
    return false;
  });
  if (holder) return holder;
  // No process this user may look into holds it; a listener that answers belongs to another user.
  if (scope == ListenScope::kIpv4Loopback &&
      tcp_port_open("127.0.0.1", port, kLocalUiProbeTimeout)) {
    return PortHolder{};
  }
  return std::nullopt;
}

}  // namespace ruvo
