/*
 * Checks the lookup from a TCP port to its listening sockets and to the process that owns them, on
 * the running kernel and on hand-written tables. The live tests open sockets through listen_on,
 * usually on a port the kernel picks, and compare the answers with this process's own pid, uid,
 * name and socket inode. A scope selects the IPv4 or the IPv6 loopback, and several tests ask both
 * to see that a listener counts just where it answers. One test passes its own proc folder, so
 * that uids, inodes and a hidden owner can be chosen freely. The closing test covers the wording
 * built from a holder.
 */
#include "core/port_holder.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/unique_fd.hpp"

namespace ruvo {
namespace {

// Linux cuts comm to 15 characters, so the file name of the test binary might not match; reading
// the kernel's own copy gives the exact text to expect.
std::string own_name() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A real listening socket of this process on a free loopback port.
struct Listener {
  // Owns the socket, so the port stops listening when this is reset or the Listener goes out of
  // scope. Invalid when listen_on failed.
  UniqueFd fd;
  std::uint16_t port = 0;
};

struct ListenOptions {
  // When false, a socket on :: also takes IPv4 connections, which it sees as ::ffff:a.b.c.d
  // addresses.
  bool v6only = true;     // IPv6: IPV6_V6ONLY
  bool freebind = false;  // IP_FREEBIND
};

// Port 0 lets the kernel pick a free port, which getsockname then reads back. If socket, bind or
// listen fails, the result has an invalid fd and port 0, so callers check fd before they use port.
Listener listen_on(int family, const char* address, std::uint16_t port = 0,
                   ListenOptions options = {}) {
  Listener listener{UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  if (!listener.fd) return listener;
  const int v6only = options.v6only ? 1 : 0;
  // Set explicitly both ways, because the default is a system setting, and before bind, because
  // Linux refuses the change afterwards.
  if (family == AF_INET6)
    ::setsockopt(listener.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  const int one = 1;
  if (options.freebind) ::setsockopt(listener.fd.get(), SOL_IP, IP_FREEBIND, &one, sizeof one);
  // Large enough for either family, and zeroed so that the IPv6 flow and scope fields stay 0.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ::inet_pton(AF_INET, address, &v4->sin_addr);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &v6->sin6_addr);
    length = sizeof *v6;
  }
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(listener.fd.get(), 1) != 0) {
    // Closing here makes a failed bind or listen look to callers just like a failed socket call.
    listener.fd.reset();
    return listener;
  }
  ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  listener.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return listener;
}

TEST(FindPortHolder, NamesThisProcessForItsOwnListenersInTheirScopeOnly) {
  Listener v4 = listen_on(AF_INET, "127.0.0.1");
  ASSERT_TRUE(v4.fd.valid());
  const auto holder = find_port_holder(v4.port, ListenScope::kIpv4Loopback);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, ::getpid());
  EXPECT_EQ(holder->name, own_name());
  EXPECT_FALSE(find_port_holder(v4.port, ListenScope::kIpv6Loopback));

  Listener v6 = listen_on(AF_INET6, "::1");
  // The IPv4 half has already been checked by now, so a machine without IPv6 skips just the rest.
  if (!v6.fd.valid()) GTEST_SKIP() << "no IPv6 loopback here";
  const auto v6_holder = find_port_holder(v6.port, ListenScope::kIpv6Loopback);
  ASSERT_TRUE(v6_holder);
  EXPECT_EQ(v6_holder->pid, ::getpid());
  EXPECT_FALSE(find_port_holder(v6.port, ListenScope::kIpv4Loopback));
}

TEST(FindPortHolder, AClosedPortHasNoHolder) {
  // Kept outside the block, because the listener closes at the block's end and the number is still
  // needed for the lookup.
  std::uint16_t port = 0;
  {
    Listener gone = listen_on(AF_INET, "127.0.0.1");
    ASSERT_TRUE(gone.fd.valid());
    port = gone.port;
  }
  EXPECT_FALSE(find_port_holder(port, ListenScope::kIpv4Loopback));
}

// What the launcher compares to learn whether the stack's listener is still the one it knew.
TEST(FindListeners, NamesEachListeningSocketSoThatANewOneDiffers) {
  auto first = listen_on(AF_INET, "127.0.0.1");
  ASSERT_TRUE(first.fd.valid());
  const std::uint16_t port = first.port;
  const auto seen = find_listeners(port, ListenScope::kIpv4Loopback);
  ASSERT_EQ(seen.size(), 1U);
  // Each entry pairs a socket's inode number, as text, with the uid of its owner.
  EXPECT_EQ(seen.begin()->second, ::getuid());
  // Two lookups of an unchanged listener compare equal, which is what makes a difference
  // meaningful further down.
  EXPECT_EQ(find_listeners(port, ListenScope::kIpv4Loopback), seen);
  EXPECT_TRUE(find_listeners(port, ListenScope::kIpv6Loopback).empty());

  first.fd.reset();
  EXPECT_TRUE(find_listeners(port, ListenScope::kIpv4Loopback).empty());
  // Address, port and uid are the same as before, so the inode is all that can tell the two
  // sockets apart. No connection was ever made, so nothing lingers on the port to block the second
  // bind.
  const auto second = listen_on(AF_INET, "127.0.0.1", port);
  ASSERT_TRUE(second.fd.valid());
  const auto now = find_listeners(port, ListenScope::kIpv4Loopback);
  EXPECT_EQ(now.size(), 1U);
  EXPECT_NE(now, seen);
}

// For a socket, fstat gives the same inode number that the kernel prints in the inode column of
// its TCP tables.
std::string inode_of(const UniqueFd& fd) {
  struct stat status {};
  return ::fstat(fd.get(), &status) == 0 ? std::to_string(status.st_ino) : std::string();
}

// Which listeners a connection to 127.0.0.1 or to ::1 reaches, as the kernel reports them.
TEST(FindListeners, CountsEachListenerForTheLoopbackItAnswers) {
  // One listener to open, and whether it should be found in each of the two scopes.
  struct Row {
    int family;
    const char* address;
    ListenOptions options;
    bool ipv4;
    bool ipv6;
  };
  const Row rows[] = {
      {AF_INET, "127.0.0.1", {}, true, false},
      {AF_INET, "0.0.0.0", {}, true, false},
      {AF_INET6, "::", {.v6only = false}, true, true},
      {AF_INET6, "::", {.v6only = true}, false, true},
      {AF_INET6, "::ffff:127.0.0.1", {.v6only = false}, true, false},
      {AF_INET6, "::ffff:0.0.0.0", {.v6only = false, .freebind = true}, true, false},
      {AF_INET6, "::1", {}, false, true},
  };
  for (const Row& row : rows) {
    // The two :: rows differ in their options alone, so the trace needs more than the address to
    // tell them apart.
    SCOPED_TRACE(row.address + std::string(row.options.v6only ? " v6only" : ""));
    const Listener listener = listen_on(row.family, row.address, 0, row.options);
    // A missing IPv6 stack is tolerated, a failing IPv4 listener is not. The IPv4 rows come first
    // and so are checked before any skip.
    if (!listener.fd.valid() && row.family == AF_INET6) GTEST_SKIP() << "no IPv6 here";
    ASSERT_TRUE(listener.fd.valid());
    const ListenerIds self{{inode_of(listener.fd), ::getuid()}};
    EXPECT_EQ(find_listeners(listener.port, ListenScope::kIpv4Loopback),
              row.ipv4 ? self : ListenerIds{});
    EXPECT_EQ(find_listeners(listener.port, ListenScope::kIpv6Loopback),
              row.ipv6 ? self : ListenerIds{});
  }
}

// The accepted socket has the same local port as the listener, so a lookup that matched on the
// port without the state would return two entries here.
TEST(FindListeners, AConnectionOnThePortIsNoListener) {
  auto listener = listen_on(AF_INET, "127.0.0.1");
  ASSERT_TRUE(listener.fd.valid());
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());
  EXPECT_EQ(find_listeners(listener.port, ListenScope::kIpv4Loopback),
            (ListenerIds{{inode_of(listener.fd), ::getuid()}}));
  // Client and accepted socket stay open, so the port is still in use by a connection while
  // nothing listens on it.
  listener.fd.reset();
  EXPECT_TRUE(find_listeners(listener.port, ListenScope::kIpv4Loopback).empty());
}

// The socket belongs to the IPv6 family but answers IPv4 addresses, so the IPv4 lookup has to find
// its owner through the IPv6 table.
TEST(FindPortHolder, NamesThisProcessForTheIpv4MappedWildcard) {
  const Listener listener =
      listen_on(AF_INET6, "::ffff:0.0.0.0", 0, {.v6only = false, .freebind = true});
  if (!listener.fd.valid()) GTEST_SKIP() << "no IPv6 here";
  const auto holder = find_port_holder(listener.port, ListenScope::kIpv4Loopback);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, ::getpid());
}

// A table where the socket is listed but no process shows it, as for another user's program.
TEST(FindPortHolder, AListenerWhoseOwnerIsHiddenIsStillReported) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/ruvo-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path proc = pattern;
  std::filesystem::create_directories(proc / "net");
  // Addresses are hex words in the byte order of a little-endian host: 0100007F is 127.0.0.1. The
  // port reads plainly, 0x0BB8 = 3000, and state 0A means listening. The temporary stream closes
  // at the end of the statement, so the text is on disk before the lookups.
  std::ofstream(proc / "net/tcp")
      << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode\n"
         "   0: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  "
         "      0 424242 1 0000000000000000 100 0 0 10 0\n";
  // The IPv6 table cannot tell an IPv6-only ::, so every :: counts for 127.0.0.1 here.
  std::ofstream(proc / "net/tcp6")
      << "  sl  local_address                         remote_address                        st "
         "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
         "   0: 0000000000000000FFFF000000000000:0BB8 00000000000000000000000000000000:0000 0A "
         "00000000:00000000 00:00000000 00000000  1001        0 515151 1 0 100 0 0 10 0\n"
         "   1: 00000000000000000000000000000000:0BB8 00000000000000000000000000000000:0000 0A "
         "00000000:00000000 00:00000000 00000000  1002        0 616161 1 0 100 0 0 10 0\n"
         "   2: 00000000000000000000000001000000:0BB8 00000000000000000000000000000000:0000 0A "
         "00000000:00000000 00:00000000 00000000  1003        0 717171 1 0 100 0 0 10 0\n";
  EXPECT_EQ(find_listeners(3000, ListenScope::kIpv4Loopback, proc),
            (ListenerIds{{"424242", 1000}, {"515151", 1001}, {"616161", 1002}}));
  // The mapped wildcard 515151 drops out, while :: counts for this scope as well.
  EXPECT_EQ(find_listeners(3000, ListenScope::kIpv6Loopback, proc),
            (ListenerIds{{"616161", 1002}, {"717171", 1003}}));
  const auto holder = find_port_holder(3000, ListenScope::kIpv4Loopback, proc);
  ASSERT_TRUE(holder);
  // A holder without a pid still means the port is taken; a free port, such as 3001 below, gives
  // no holder at all.
  EXPECT_FALSE(holder->pid);
  EXPECT_EQ(port_in_use_message(3000, holder),
            "Port 3000 is in use by another program. Quit it and click Retry.");
  EXPECT_FALSE(find_port_holder(3001, ListenScope::kIpv4Loopback, proc));
  std::filesystem::remove_all(proc);
}

TEST(PortInUseMessage, NamesTheProgramAndItsProcessId) {
  EXPECT_EQ(port_in_use_message(3000, PortHolder{4242, "node"}),
            "Port 3000 is in use by node (pid 4242). Quit it and click Retry.");
  // An empty name falls back to a general word, but the pid is still shown.
  EXPECT_EQ(describe_port_holder(PortHolder{7, ""}), "a program (pid 7)");
  EXPECT_EQ(describe_port_holder(std::nullopt), "nothing");
}

}  // namespace
}  // namespace ruvo
