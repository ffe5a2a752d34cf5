#include "core/port_holder.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/unique_fd.hpp"

namespace ruvo {
namespace {

std::string own_name() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A real listening socket of this process on a free loopback port.
struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Listener listen_on(int family, const char* address, std::uint16_t port = 0) {
  Listener listener{UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  if (!listener.fd) return listener;
  const int one = 1;
  if (family == AF_INET6)
    ::setsockopt(listener.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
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
  if (!v6.fd.valid()) GTEST_SKIP() << "no IPv6 loopback here";
  const auto v6_holder = find_port_holder(v6.port, ListenScope::kIpv6Loopback);
  ASSERT_TRUE(v6_holder);
  EXPECT_EQ(v6_holder->pid, ::getpid());
  EXPECT_FALSE(find_port_holder(v6.port, ListenScope::kIpv4Loopback));
}

TEST(FindPortHolder, AClosedPortHasNoHolder) {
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
  EXPECT_EQ(seen.begin()->second, ::getuid());
  EXPECT_EQ(find_listeners(port, ListenScope::kIpv4Loopback), seen);
  EXPECT_TRUE(find_listeners(port, ListenScope::kIpv6Loopback).empty());

  first.fd.reset();
  EXPECT_TRUE(find_listeners(port, ListenScope::kIpv4Loopback).empty());
  const auto second = listen_on(AF_INET, "127.0.0.1", port);
  ASSERT_TRUE(second.fd.valid());
  const auto now = find_listeners(port, ListenScope::kIpv4Loopback);
  EXPECT_EQ(now.size(), 1U);
  EXPECT_NE(now, seen);
}

// A table where the socket is listed but no process shows it, as for another user's program.
TEST(FindPortHolder, AListenerWhoseOwnerIsHiddenIsStillReported) {
  char pattern[] = "/tmp/ruvo-proc-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path proc = pattern;
  std::filesystem::create_directories(proc / "net");
  std::ofstream(proc / "net/tcp")
      << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode\n"
         "   0: 0100007F:0BB8 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  "
         "      0 424242 1 0000000000000000 100 0 0 10 0\n";
  EXPECT_EQ(find_listeners(3000, ListenScope::kIpv4Loopback, proc),
            (ListenerIds{{"424242", 1000}}));
  const auto holder = find_port_holder(3000, ListenScope::kIpv4Loopback, proc);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(holder->pid);
  EXPECT_EQ(port_in_use_message(3000, holder),
            "Port 3000 is in use by another program. Quit it and click Retry.");
  EXPECT_FALSE(find_port_holder(3001, ListenScope::kIpv4Loopback, proc));
  std::filesystem::remove_all(proc);
}

TEST(PortInUseMessage, NamesTheProgramAndItsProcessId) {
  EXPECT_EQ(port_in_use_message(3000, PortHolder{4242, "node"}),
            "Port 3000 is in use by node (pid 4242). Quit it and click Retry.");
  EXPECT_EQ(describe_port_holder(PortHolder{7, ""}), "a program (pid 7)");
  EXPECT_EQ(describe_port_holder(std::nullopt), "nothing");
}

}  // namespace
}  // namespace ruvo
