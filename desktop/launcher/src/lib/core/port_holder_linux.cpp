#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/port_holder.hpp"
#include "core/unique_fd.hpp"

// Linux: the kernel answers for the listening sockets of this network namespace through
// NETLINK_SOCK_DIAG (what `ss -tln` asks), and shows each process's open sockets as links named
// "socket:[inode]" in /proc/<pid>/fd. Where sock_diag is refused, /proc/net/tcp and tcp6 list the
// same sockets, less one fact: whether an IPv6 socket accepts IPv6 only.

namespace ruvo {
namespace fs = std::filesystem;

namespace {

// A listening TCP socket, as the kernel describes it.
struct ListeningSocket {
  int family = AF_INET6;  // the table it is in: AF_INET or AF_INET6
  // Its local address; an IPv4 socket's written as IPv6 maps it (::ffff:a.b.c.d).
  in6_addr address{};
  // An IPv6 socket that takes no IPv4 connections (IPV6_V6ONLY). The /proc tables cannot show it,
  // so there it reads false.
  bool v6only = false;
  std::string inode;  // in decimal, as /proc/<pid>/fd names it
  uid_t uid = 0;
};

bool is_mapped_ipv4(const in6_addr& address, std::uint32_t host_order) {
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
  std::uint32_t mapped = 0;
  std::memcpy(&mapped, &address.s6_addr[12], sizeof mapped);
  return ntohl(mapped) == host_order;
}

// The one rule: whether connections to the scope's loopback address reach `socket`.
bool counts(const ListeningSocket& socket, ListenScope scope) {
  const in6_addr& address = socket.address;
  if (scope == ListenScope::kIpv6Loopback) {
    return socket.family == AF_INET6 &&
           (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address));
  }
  // 127.0.0.1 and 0.0.0.0, whether an IPv4 socket's or an IPv6 socket's mapped address (which
  // takes IPv4 connections), and an IPv6 wildcard that accepts IPv4 as well.
  if (is_mapped_ipv4(address, INADDR_LOOPBACK) || is_mapped_ipv4(address, INADDR_ANY)) return true;
  return socket.family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&address) && !socket.v6only;
}

in6_addr mapped_from_ipv4(std::uint32_t network_order) {
  in6_addr address{};
  address.s6_addr[10] = 0xff;
  address.s6_addr[11] = 0xff;
  std::memcpy(&address.s6_addr[12], &network_order, sizeof network_order);
  return address;
}

// --- sock_diag ---

// One dump request: the listening TCP sockets of `family` whose local port is `port`, filtered by
// the kernel with a bytecode of two comparisons (port >= p, then port <= p). Each comparison is an
// op and an op holding its operand; a jump to the end accepts, one past the end rejects.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
  nlattr filter;
  inet_diag_bc_op bytecode[4];
};
static_assert(offsetof(DiagRequest, filter) == NLMSG_LENGTH(sizeof(inet_diag_req_v2)));
static_assert(sizeof(DiagRequest) == offsetof(DiagRequest, bytecode) + 4 * sizeof(inet_diag_bc_op));

DiagRequest diag_request(int family, std::uint16_t port, std::uint32_t sequence) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1U << TCP_LISTEN;
  // The kernel matches a listener's port against this too, before it runs the bytecode.
  message.request.id.idiag_sport = htons(port);
  message.filter.nla_type = INET_DIAG_REQ_BYTECODE;
  message.filter.nla_len = NLA_HDRLEN + sizeof message.bytecode;
  constexpr std::uint16_t kOp = sizeof(inet_diag_bc_op);
  const std::uint16_t length = sizeof message.bytecode;
  message.bytecode[0] = {INET_DIAG_BC_S_GE, 2 * kOp, static_cast<std::uint16_t>(length + kOp)};
  message.bytecode[1] = {INET_DIAG_BC_NOP, 0, port};
  message.bytecode[2] = {INET_DIAG_BC_S_LE, 2 * kOp, static_cast<std::uint16_t>(2 * kOp + kOp)};
  message.bytecode[3] = {INET_DIAG_BC_NOP, 0, port};
  return message;
}

// A sock_diag answer, or nothing when it is not a listener on `port`.
std::optional<ListeningSocket> from_diag(const nlmsghdr& header, int family, std::uint16_t port) {
  if (header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(&header));
  if (message->idiag_family != family || message->idiag_state != TCP_LISTEN ||
      ntohs(message->id.idiag_sport) != port) {
    return std::nullopt;
  }
  ListeningSocket socket;
  socket.family = family;
  if (family == AF_INET) {
    socket.address = mapped_from_ipv4(message->id.idiag_src[0]);
  } else {
    std::memcpy(&socket.address, message->id.idiag_src, sizeof socket.address);
  }
  socket.inode = std::to_string(message->idiag_inode);
  socket.uid = message->idiag_uid;
  // The attributes after the message; the kernel adds INET_DIAG_SKV6ONLY to every IPv6 socket's.
  const auto* bytes = reinterpret_cast<const unsigned char*>(message);
  std::size_t offset = NLMSG_ALIGN(sizeof(inet_diag_msg));
  const std::size_t end = header.nlmsg_len - NLMSG_HDRLEN;
  while (offset + NLA_HDRLEN <= end) {
    nlattr attribute{};
    std::memcpy(&attribute, bytes + offset, sizeof attribute);
    if (attribute.nla_len < NLA_HDRLEN || offset + attribute.nla_len > end) break;
    if ((attribute.nla_type & NLA_TYPE_MASK) == INET_DIAG_SKV6ONLY &&
        attribute.nla_len > NLA_HDRLEN) {
      socket.v6only = bytes[offset + NLA_HDRLEN] != 0;
    }
    offset += NLA_ALIGN(attribute.nla_len);
  }
  return socket;
}

// NLMSG_OK and NLMSG_NEXT, without the mix of signed and unsigned lengths the macros compare.
bool whole_message(const nlmsghdr* header, std::size_t remaining) {
  return remaining >= sizeof(nlmsghdr) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= remaining;
}

nlmsghdr* next_message(nlmsghdr* header, std::size_t& remaining) {
  const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), remaining);
  remaining -= step;
  return reinterpret_cast<nlmsghdr*>(reinterpret_cast<unsigned char*>(header) + step);
}

// The listeners of `family` on `port` by sock_diag over `netlink`, or nothing when the kernel
// refuses the question.
std::optional<std::vector<ListeningSocket>> diag_listeners(int netlink, int family,
                                                           std::uint16_t port,
                                                           std::uint32_t sequence) {
  const DiagRequest request = diag_request(family, port, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = 0;
  do {
    sent = ::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof request)) return std::nullopt;

  std::vector<ListeningSocket> sockets;
  alignas(nlmsghdr) unsigned char buffer[16384];
  for (;;) {
    sockaddr_nl from{};
    iovec data{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(netlink, &message, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return std::nullopt;
    // Only the kernel's answers count; another process may send to this socket too.
    if (from.nl_pid != 0) continue;
    auto remaining = static_cast<std::size_t>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); whole_message(header, remaining);
         header = next_message(header, remaining)) {
      if (header->nlmsg_seq != sequence) continue;
      if (header->nlmsg_type == NLMSG_DONE) {
        // A dump that failed midway ends with its error.
        if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
          int error = 0;
          std::memcpy(&error, NLMSG_DATA(header), sizeof error);
          if (error < 0) return std::nullopt;
        }
        return sockets;
      }
      if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (auto socket = from_diag(*header, family, port)) sockets.push_back(std::move(*socket));
    }
  }
}

// --- /proc/net/tcp and tcp6 ---

// /proc/net/tcp's state column for a listening socket.
constexpr std::string_view kListenState = "0A";

// An address as /proc/net writes it: each 32-bit word in the machine's byte order, in hex.
std::optional<in6_addr> table_address(std::string_view hex, int family) {
  const std::size_t words = family == AF_INET ? 1 : 4;
  if (hex.size() != words * 8) return std::nullopt;
  std::uint32_t word[4] = {};
  for (std::size_t i = 0; i < words; ++i) {
    const char* first = hex.data() + i * 8;
    auto [end, error] = std::from_chars(first, first + 8, word[i], 16);
    if (error != std::errc() || end != first + 8) return std::nullopt;
  }
  if (family == AF_INET) return mapped_from_ipv4(word[0]);
  in6_addr address{};
  std::memcpy(&address, word, sizeof address);
  return address;
}

// The listeners of `family` on `port` in one /proc/net table.
std::vector<ListeningSocket> table_listeners(const fs::path& table, int family,
                                             std::uint16_t port) {
  std::vector<ListeningSocket> sockets;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    if (state != kListenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    const std::string_view hex_port = std::string_view(local).substr(colon + 1);
    auto [end, error] =
        std::from_chars(hex_port.data(), hex_port.data() + hex_port.size(), value, 16);
    if (error != std::errc() || end != hex_port.data() + hex_port.size() || value != port) continue;
    const auto address = table_address(std::string_view(local).substr(0, colon), family);
    if (!address) continue;
    ListeningSocket socket{family, *address, false, inode, 0};
    auto [uid_end, uid_error] = std::from_chars(uid.data(), uid.data() + uid.size(), socket.uid);
    if (uid_error != std::errc() || uid_end != uid.data() + uid.size()) continue;
    sockets.push_back(std::move(socket));
  }
  return sockets;
}

std::string process_name(const fs::path& process_dir) {
  std::ifstream in(process_dir / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

ListenerIds find_listeners(std::uint16_t port, ListenScope scope, const fs::path& proc_root) {
  // The kernel is asked about the system's own /proc; another root (a test's table) is read.
  UniqueFd netlink;
  if (proc_root == "/proc") {
    netlink.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  }
  ListenerIds ids;
  std::uint32_t sequence = 0;
  for (const auto& [family, table] : {std::pair{AF_INET, "tcp"}, std::pair{AF_INET6, "tcp6"}}) {
    // No IPv4 socket answers ::1.
    if (family == AF_INET && scope == ListenScope::kIpv6Loopback) continue;
    std::optional<std::vector<ListeningSocket>> sockets;
    if (netlink) sockets = diag_listeners(netlink.get(), family, port, ++sequence);
    if (!sockets) sockets = table_listeners(proc_root / "net" / table, family, port);
    for (const ListeningSocket& socket : *sockets) {
      if (socket.inode != "0" && counts(socket, scope)) ids.emplace(socket.inode, socket.uid);
    }
  }
  return ids;
}

std::optional<PortHolder> find_port_holder(std::uint16_t port, ListenScope scope,
                                           const fs::path& proc_root) {
  const ListenerIds inodes = find_listeners(port, scope, proc_root);
  if (inodes.empty()) return std::nullopt;

  std::error_code ec;
  for (fs::directory_iterator processes(proc_root, ec), end; !ec && processes != end;
       processes.increment(ec)) {
    const std::string pid_text = processes->path().filename().string();
    pid_t pid = 0;
    auto [last, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (error != std::errc() || last != pid_text.data() + pid_text.size()) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fds(processes->path() / "fd", fd_ec), fds_end;
         !fd_ec && fds != fds_end; fds.increment(fd_ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(fds->path(), link_ec).string();
      if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
      if (inodes.contains(target.substr(8, target.size() - 9))) {
        return PortHolder{pid, process_name(processes->path())};
      }
    }
  }
  // A listener whose owner this user may not look into.
  return PortHolder{};
}

}  // namespace ruvo
