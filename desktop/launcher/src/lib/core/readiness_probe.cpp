#include "core/readiness_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/platform_calls.hpp"
#include "core/unique_fd.hpp"

namespace ruvo {
namespace {

// Waits until the pending connect on `fd` finishes or `timeout` runs out. Signals that interrupt
// the wait do not extend it.
bool connect_completes(int fd, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace

bool tcp_port_open(std::string_view ipv4_address, std::uint16_t port,
                   std::chrono::milliseconds timeout) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  const std::string address(ipv4_address);
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return false;

  UniqueFd socket(open_nonblocking_stream_socket(AF_INET));
  if (!socket.valid()) return false;

  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return true;  // loopback connections often complete on the spot
  }
  // An interrupted connect keeps going in the background, like one still in progress.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  return connect_completes(socket.get(), timeout);
}

bool local_ui_port_open() {
  return tcp_port_open(kLocalUiProbeAddress, kLocalUiProbePort, kLocalUiProbeTimeout);
}

}  // namespace ruvo
