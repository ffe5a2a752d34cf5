#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/readiness_probe.hpp"
#include "core/result.hpp"

namespace ruvo {

// What a connection to the local UI's address (127.0.0.1:3000) must pass, and who hears of one that
// did not.
struct SocksRelayRules {
  // Whether the listener the stack vouched for holds the local UI's port now. Asked on a relay
  // thread, just before and just after each connect to that address.
  std::function<bool()> local_ui_vouched;
  // A connection to the local UI's address was closed unproven, before a byte of it was relayed.
  // On a relay thread.
  std::function<void()> refused;
  // The listener's side of a connection to the local UI's address that was let through has ended:
  // a stack that goes away closes every connection it holds. On a relay thread.
  std::function<void()> local_ui_connection_ended;
  // The port of the address proven on 127.0.0.1; tests prove one of their own.
  std::uint16_t proven_port = kLocalUiProbePort;
};

// A SOCKS5 endpoint on loopback that the web engine sends its plain-HTTP and WebSocket connections
// through, so that every one of them to the local UI is proven to reach the stack's own listener
// before the engine writes a byte of its request.
//
// The proof rests on one fact of the socket table: a listening socket never comes back once it is
// closed, and while it listens nobody else can take its address (another user cannot even share it
// with SO_REUSEPORT). So when the vouched listener holds the port both just before and just after
// the connect, the connection went to it. A connection that fails this is answered "not allowed"
// and closed; the engine then sees a failed connection, never another program's answer.
//
// Other destinations pass unchanged. Only CONNECT is served, and only to a client that knows this
// run's credentials (username and password, RFC 1929): other users on the machine can reach a
// loopback port too. Each connection has a thread of its own; the destructor closes them all and
// waits for their threads.
class SocksRelay {
 public:
  static Result<std::unique_ptr<SocksRelay>> start(SocksRelayRules rules);

  ~SocksRelay();
  SocksRelay(const SocksRelay&) = delete;
  SocksRelay& operator=(const SocksRelay&) = delete;

  std::uint16_t port() const;
  const std::string& username() const;
  const std::string& password() const;
  // The endpoint as a proxy address with its credentials: "socks5://user:password@127.0.0.1:port".
  // A secret: never log it.
  std::string proxy_address() const;

  // What `start` made; of no use elsewhere.
  struct State;
  explicit SocksRelay(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ruvo
