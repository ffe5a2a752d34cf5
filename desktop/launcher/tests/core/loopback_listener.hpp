#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "core/unique_fd.hpp"

namespace ruvo::testing_support {

// A loopback TCP listener on a free port that accepts only when the test says so.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_.get(), backlog) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot set up a loopback listener";
    }
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }
  UniqueFd accept_one() { return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port on which nothing listens: bound once to learn a free number, then released.
inline std::uint16_t closed_port() {
  LoopbackListener listener(1);
  const auto port = listener.port();
  listener.close();
  return port;
}

}  // namespace ruvo::testing_support
