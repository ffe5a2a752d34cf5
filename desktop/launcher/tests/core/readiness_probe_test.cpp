#include "core/readiness_probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "core/unique_fd.hpp"
#include "loopback_listener.hpp"

namespace ruvo {
namespace {

using std::chrono::milliseconds;
using testing_support::closed_port;
using testing_support::LoopbackListener;

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(ReadinessProbe, ListenerThatAcceptsIsReadyAndSeesAnImmediateClose) {
  LoopbackListener listener(4);
  EXPECT_TRUE(tcp_port_open("127.0.0.1", listener.port(), milliseconds(400)));

  // The probe has already hung up without sending a byte: the server reads end-of-stream at
  // once (bounded, so a probe that keeps its socket fails here instead of hanging).
  UniqueFd server_side = listener.accept_one();
  ASSERT_TRUE(server_side.valid());
  pollfd readable{.fd = server_side.get(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&readable, 1, 2000), 1) << "the probe left its connection open";
  char byte = 0;
  EXPECT_EQ(::recv(server_side.get(), &byte, 1, 0), 0);
}

TEST(ReadinessProbe, ListenerThatNeverAcceptsStillCountsAsReady) {
  LoopbackListener listener(4);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_TRUE(tcp_port_open("127.0.0.1", listener.port(), milliseconds(400)));
  }
}

TEST(ReadinessProbe, ClosedPortIsRefusedWithoutWaitingForTheTimeout) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_port_open("127.0.0.1", closed_port(), std::chrono::seconds(30)));
  // A refusal must not sit out the time-out; 30 s would make this test hang visibly.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ReadinessProbe, HandshakeThatNeverCompletesTimesOut) {
  // With a zero backlog and nobody accepting, the kernel completes one handshake and drops the
  // SYNs of later ones, so a second connect stays pending until the probe gives up.
  LoopbackListener listener(0);
  EXPECT_TRUE(tcp_port_open("127.0.0.1", listener.port(), milliseconds(400)));
  EXPECT_FALSE(tcp_port_open("127.0.0.1", listener.port(), milliseconds(50)));
}

TEST(ReadinessProbe, AddressThatIsNotAnIpv4LiteralIsNotReady) {
  for (const char* address : {"localhost", "", "127.0.0.1:3000", "::1", "300.0.0.1"}) {
    EXPECT_FALSE(tcp_port_open(address, 1, milliseconds(50))) << address;
  }
}

TEST(ReadinessProbe, NoDescriptorOutlivesAProbe) {
  LoopbackListener accepting(16);
  LoopbackListener saturated(0);
  ASSERT_TRUE(tcp_port_open("127.0.0.1", saturated.port(), milliseconds(400)));
  const auto refused_port = closed_port();

  const auto before = open_descriptor_count();
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(tcp_port_open("127.0.0.1", accepting.port(), milliseconds(400)));
    EXPECT_FALSE(tcp_port_open("127.0.0.1", refused_port, milliseconds(400)));
    EXPECT_FALSE(tcp_port_open("127.0.0.1", saturated.port(), milliseconds(20)));
    EXPECT_FALSE(tcp_port_open("not-an-address", 80, milliseconds(20)));
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

}  // namespace
}  // namespace ruvo
