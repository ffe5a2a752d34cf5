/*
 * Drives a running SocksRelay over loopback sockets, writing the SOCKS bytes by hand and checking
 * what arrives at both ends. A test connects, logs in, sends a request and reads the reply in that
 * order, since each step leaves the stream where the next one begins. Proof supplies the relay's
 * callbacks: it gives scripted answers and counts the calls. Whether those answers are asked for
 * depends on the proven port, which is either a closed port or that of the listener being reached.
 */
#include "core/socks_relay.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"
#include "loopback_listener.hpp"

namespace ruvo {
namespace {

using testing_support::closed_port;
using testing_support::LoopbackListener;
using Bytes = std::vector<std::uint8_t>;

// Reads what arrives within a while, until the peer ends or `want` bytes came.
Bytes read_some(int fd, std::size_t want, int wait_ms = 5000) {
  // A timeout, an error and the peer's end all return what has come so far, so callers compare the
  // bytes or test for empty. The wait applies to each poll, not to the whole call. recv takes no
  // more than is still wanted, which leaves later bytes in the socket for the next step of the
  // handshake.
  Bytes got;
  while (got.size() < want) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) break;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

void send_all(int fd, const Bytes& bytes) {
  // MSG_NOSIGNAL makes a write to a closed peer fail here instead of ending the test program with
  // SIGPIPE. A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

void send_text(int fd, const std::string& text) {
  send_all(fd, Bytes(text.begin(), text.end()));
}

std::string as_text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

UniqueFd connect_to_relay(const SocksRelay& relay) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(relay.port());
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// The engine's side of the handshake, as GIO speaks it: password method, then CONNECT.
Bytes greet_and_log_in(int fd, const std::string& user, const std::string& password) {
  // Version 5 with two methods offered: 0 for no authentication and 2 for user name and password.
  // If the relay picks anything but 2, its choice is returned as it came, and the caller's
  // comparison with {1, 0} fails showing it.
  send_all(fd, {5, 2, 0, 2});
  Bytes choice = read_some(fd, 2);
  if (choice != Bytes{5, 2}) return choice;
  // The login message has a version of its own, 1, which is why a good answer is {1, 0} and not
  // {5, 0}. Each length is one byte, so neither text may exceed 255 bytes.
  Bytes login{1, static_cast<std::uint8_t>(user.size())};
  login.insert(login.end(), user.begin(), user.end());
  login.push_back(static_cast<std::uint8_t>(password.size()));
  login.insert(login.end(), password.begin(), password.end());
  send_all(fd, login);
  return read_some(fd, 2);
}

Bytes connect_request(std::uint16_t port, const std::string& name = "") {
  Bytes request = name.empty() ? Bytes{5, 1, 0, 1, 127, 0, 0, 1} : Bytes{5, 1, 0};
  if (!name.empty()) {
    request.push_back(3);
    request.push_back(static_cast<std::uint8_t>(name.size()));
    request.insert(request.end(), name.begin(), name.end());
  }
  // The port goes high byte first: 8080 is 0x1F90, sent as 31 and then 144.
  request.push_back(static_cast<std::uint8_t>(port >> 8));
  request.push_back(static_cast<std::uint8_t>(port & 0xFF));
  return request;
}

// The reply's status byte, or -1 when none came.
int reply_status(int fd) {
  // Four header bytes, a four-byte IPv4 address and a two-byte port make 10. Reading all of them
  // keeps the reply out of the relayed data that follows.
  const Bytes reply = read_some(fd, 10);
  return reply.size() == 10 && reply[0] == 5 ? reply[1] : -1;
}

// The relay's callbacks hold a reference to this object, so it must outlive the relay. Tests
// declare it first, and locals are destroyed in reverse order.
struct Proof {
  // What `local_ui_vouched` answers, in turn; the last answer repeats.
  std::vector<bool> answers;
  std::atomic<int> asked{0};
  std::atomic<int> refused{0};
  std::atomic<int> ended{0};
};

// Waits a while for `counter` to reach `value`; the relay reports from a thread of its own.
bool reaches(const std::atomic<int>& counter, int value) {
  // Up to 500 rounds of 10 ms, about five seconds; poll without descriptors is just a sleep. The
  // final test is for equality, so a count that overshoots fails too.
  for (int i = 0; i < 500 && counter < value; ++i) ::poll(nullptr, 0, 10);
  return counter == value;
}

std::unique_ptr<SocksRelay> start_relay(Proof& proof, std::uint16_t proven_port) {
  auto relay = SocksRelay::start({
      .local_ui_vouched =
          [&proof] {
            // The call's number picks the answer, held at the last one: {true, false} gives true
            // to the first call and false to those after it. An empty list makes at() throw.
            const auto i = static_cast<std::size_t>(proof.asked++);
            return proof.answers.at(std::min(i, proof.answers.size() - 1));
          },
      .refused = [&proof] { ++proof.refused; },
      .local_ui_connection_ended = [&proof] { ++proof.ended; },
      .proven_port = proven_port,
  });
  EXPECT_TRUE(relay) << (relay ? "" : relay.error());
  // Null after a failed start, so callers assert on the pointer before using it.
  return relay ? std::move(relay).value() : nullptr;
}

TEST(SocksRelay, RelaysBothWaysToAnyDestinationAndPassesTheEndOn) {
  LoopbackListener destination(4);
  // The scripted answer is a refusal, so asking about this destination would show as a failed
  // request as well as in the count.
  Proof proof{.answers = {false}};
  auto relay = start_relay(proof, closed_port());
  ASSERT_TRUE(relay);
  EXPECT_TRUE(relay->proxy_address().starts_with("socks5://" + relay->username() + ":" +
                                                 relay->password() + "@127.0.0.1:"));

  for (const std::string& name : {std::string(), std::string("localhost")}) {
    SCOPED_TRACE(name.empty() ? "an IPv4 literal" : name);
    UniqueFd client = connect_to_relay(*relay);
    ASSERT_EQ(greet_and_log_in(client.get(), relay->username(), relay->password()), (Bytes{1, 0}));
    send_all(client.get(), connect_request(destination.port(), name));
    // "localhost" may name ::1 first, where nothing listens; the relay goes on to 127.0.0.1.
    ASSERT_EQ(reply_status(client.get()), 0);
    UniqueFd server = destination.accept_one();
    send_text(client.get(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(as_text(read_some(server.get(), 18)), "GET / HTTP/1.1\r\n\r\n");
    send_text(server.get(), "HTTP/1.1 200 OK\r\n\r\nhello");
    ::shutdown(server.get(), SHUT_WR);
    // Asks for more than the 24 bytes sent, so the read goes on past them to the end that the
    // server's half-close brings.
    EXPECT_EQ(as_text(read_some(client.get(), 100)), "HTTP/1.1 200 OK\r\n\r\nhello");
  }
  EXPECT_EQ(proof.asked, 0) << "only the proven address is asked about";
  EXPECT_EQ(proof.ended, 0);
}

TEST(SocksRelay, ServesOnlyAClientWithThisRunsCredentialsAndOnlyConnect) {
  LoopbackListener destination(4);
  Proof proof{.answers = {true}};
  auto relay = start_relay(proof, closed_port());
  ASSERT_TRUE(relay);

  {
    UniqueFd client = connect_to_relay(*relay);
    send_all(client.get(), {5, 1, 0});  // no authentication offered
    EXPECT_EQ(read_some(client.get(), 2), (Bytes{5, 0xFF}));
  }
  // One wrong half at a time, then the right password with a letter added, which a comparison of
  // the beginning alone would accept.
  for (const auto& [user, password] : {std::pair{relay->username(), std::string("wrong")},
                                       std::pair{std::string("wrong"), relay->password()},
                                       std::pair{relay->username(), relay->password() + "x"}}) {
    UniqueFd client = connect_to_relay(*relay);
    EXPECT_EQ(greet_and_log_in(client.get(), user, password), (Bytes{1, 1}));
    EXPECT_TRUE(read_some(client.get(), 1).empty()) << "closed after a wrong login";
  }
  {
    UniqueFd client = connect_to_relay(*relay);
    ASSERT_EQ(greet_and_log_in(client.get(), relay->username(), relay->password()), (Bytes{1, 0}));
    Bytes bind = connect_request(destination.port());
    // Only the command byte differs from a good CONNECT, so status 7, command not supported, can
    // come from nothing else in the request.
    bind[1] = 2;  // BIND
    send_all(client.get(), bind);
    EXPECT_EQ(reply_status(client.get()), 7);
  }
  {
    UniqueFd client = connect_to_relay(*relay);
    ASSERT_EQ(greet_and_log_in(client.get(), relay->username(), relay->password()), (Bytes{1, 0}));
    send_all(client.get(), connect_request(closed_port()));
    EXPECT_EQ(reply_status(client.get()), 5) << "connection refused";
  }
}

TEST(SocksRelay, ProvesEachConnectionToTheProvenAddressAroundItsConnect) {
  struct Case {
    const char* what;
    // The first answer is given before the relay connects and the second after. A single false
    // therefore means the listener is not reached, and the size of the list tells the two refusals
    // apart further down.
    std::vector<bool> answers;
    bool relayed;
  };
  for (const Case& c : {
           Case{"vouched before and after", {true, true}, true},
           Case{"not vouched before: no connect at all", {false}, false},
           Case{"another listener by the time it connected", {true, false}, false},
       }) {
    SCOPED_TRACE(c.what);
    LoopbackListener local_ui(4);
    Proof proof{.answers = c.answers};
    auto relay = start_relay(proof, local_ui.port());
    ASSERT_TRUE(relay);
    UniqueFd client = connect_to_relay(*relay);
    ASSERT_EQ(greet_and_log_in(client.get(), relay->username(), relay->password()), (Bytes{1, 0}));
    send_all(client.get(), connect_request(local_ui.port()));
    const int status = reply_status(client.get());
    if (c.relayed) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(proof.refused, 0);
      UniqueFd server = local_ui.accept_one();
      send_text(client.get(), "GET /chat");
      EXPECT_EQ(as_text(read_some(server.get(), 9)), "GET /chat");
      // The stack's end closes what it holds: the window hears of it.
      EXPECT_EQ(proof.ended, 0);
      // Closing the server's socket must first reach the client as an end. The count is then
      // waited for, since the callback may run a little after the client sees its connection
      // close.
      server.reset();
      EXPECT_TRUE(read_some(client.get(), 1).empty());
      EXPECT_TRUE(reaches(proof.ended, 1));
      continue;
    }
    EXPECT_EQ(status, 2) << "not allowed";
    EXPECT_EQ(proof.refused, 1);
    // The engine would send its request now; none of it goes anywhere.
    send_text(client.get(), "GET /chat HTTP/1.1\r\nCookie: session=secret\r\n\r\n");
    EXPECT_TRUE(read_some(client.get(), 1).empty()) << "the client's connection is closed";
    if (c.answers.size() > 1) {
      // It did reach the port: whatever holds it gets the connection, and not one byte.
      UniqueFd server = local_ui.accept_one();
      // Silence and a closed connection both read as empty. The short wait keeps the test quick if
      // the relay's socket is still open.
      EXPECT_TRUE(read_some(server.get(), 1, 500).empty());
    }
  }
}

TEST(SocksRelay, EndsWithConnectionsStillOpen) {
  LoopbackListener destination(4);
  Proof proof{.answers = {true}};
  auto relay = start_relay(proof, closed_port());
  ASSERT_TRUE(relay);
  UniqueFd relayed = connect_to_relay(*relay);
  ASSERT_EQ(greet_and_log_in(relayed.get(), relay->username(), relay->password()), (Bytes{1, 0}));
  send_all(relayed.get(), connect_request(destination.port()));
  ASSERT_EQ(reply_status(relayed.get()), 0);
  UniqueFd server = destination.accept_one();
  // One mid-handshake, one idle before it.
  UniqueFd greeting = connect_to_relay(*relay);
  // Announces one method but does not send it, which leaves the relay waiting for the rest of the
  // greeting.
  send_all(greeting.get(), {5, 1});
  UniqueFd idle = connect_to_relay(*relay);

  // The clients stay open across this call, so the ends read below come from the relay and not
  // from the test. The destination's side must end as well.
  relay.reset();
  for (int fd : {relayed.get(), greeting.get(), idle.get()}) {
    EXPECT_TRUE(read_some(fd, 1).empty()) << "closed by the relay's end";
  }
  EXPECT_TRUE(read_some(server.get(), 1).empty());
}

}  // namespace
}  // namespace ruvo
