#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "core/port_holder.hpp"

// Linux: the kernel lists every listening socket in /proc/net/tcp and tcp6 by inode, and each
// process's open sockets as links named "socket:[inode]" in /proc/<pid>/fd.

namespace ruvo {
namespace fs = std::filesystem;

namespace {

// /proc/net/tcp's state column for a listening socket.
constexpr std::string_view kListenState = "0A";

// Local addresses as /proc/net writes them: each 32-bit word in the machine's byte order, in hex.
constexpr std::string_view kIpv4Loopback = "0100007F";
constexpr std::string_view kIpv4Any = "00000000";
constexpr std::string_view kIpv6Any = "00000000000000000000000000000000";
constexpr std::string_view kIpv6Loopback = "00000000000000000000000001000000";
constexpr std::string_view kIpv6MappedIpv4Loopback = "0000000000000000FFFF00000100007F";

bool counts(std::string_view address, bool ipv6, ListenScope scope) {
  if (scope == ListenScope::kIpv4Loopback) {
    if (!ipv6) return address == kIpv4Loopback || address == kIpv4Any;
    return address == kIpv6Any || address == kIpv6MappedIpv4Loopback;
  }
  return ipv6 && (address == kIpv6Loopback || address == kIpv6Any);
}

// Socket inodes of listeners on `port` in one /proc/net table.
void listening_inodes(const fs::path& table, bool ipv6, std::uint16_t port, ListenScope scope,
                      ListenerIds& inodes) {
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
    std::string address = local.substr(0, colon);
    for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!counts(address, ipv6, scope) || inode == "0") continue;
    uid_t owner = 0;
    auto [uid_end, uid_error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (uid_error != std::errc() || uid_end != uid.data() + uid.size()) continue;
    inodes.emplace(inode, owner);
  }
}

std::string process_name(const fs::path& process_dir) {
  std::ifstream in(process_dir / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

ListenerIds find_listeners(std::uint16_t port, ListenScope scope, const fs::path& proc_root) {
  ListenerIds inodes;
  listening_inodes(proc_root / "net" / "tcp", false, port, scope, inodes);
  listening_inodes(proc_root / "net" / "tcp6", true, port, scope, inodes);
  return inodes;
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
