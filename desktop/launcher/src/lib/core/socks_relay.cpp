#include "core/socks_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/system_error.hpp"
#include "core/unique_fd.hpp"

namespace ruvo {
namespace {

// RFC 1928 and RFC 1929.
constexpr std::uint8_t kSocksVersion = 5;
constexpr std::uint8_t kMethodPassword = 0x02;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kPasswordVersion = 1;
constexpr std::uint8_t kCommandConnect = 1;
constexpr std::uint8_t kAddressIpv4 = 1;
constexpr std::uint8_t kAddressName = 3;
constexpr std::uint8_t kAddressIpv6 = 4;
enum Reply : std::uint8_t {
  kSucceeded = 0,
  kGeneralFailure = 1,
  kNotAllowed = 2,
  kNetworkUnreachable = 3,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kCommandNotSupported = 7,
  kAddressTypeNotSupported = 8,
};

// The engine sends its handshake at once; a client that stalls in it is not the engine.
constexpr int kHandshakeTimeoutMs = 10'000;
constexpr int kConnectTimeoutMs = 30'000;
constexpr std::size_t kRelayBuffer = 64 * 1024;

int send_flags() {
#ifdef MSG_NOSIGNAL
  return MSG_NOSIGNAL;
#else
  return 0;
#endif
}

void keep_from_signalling(int fd) {
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  static_cast<void>(fd);
#endif
}

void close_on_exec(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

void never_block(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

UniqueFd stream_socket(int family) {
  UniqueFd fd(::socket(family, SOCK_STREAM, 0));
  if (fd) {
    close_on_exec(fd.get());
    keep_from_signalling(fd.get());
  }
  return fd;
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (::getentropy(raw.data(), raw.size()) != 0) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : raw) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

// Compares without stopping at the first difference, so the time taken tells nothing of a secret.
bool same_secret(std::string_view given, std::string_view secret) {
  unsigned difference = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i]) ^
                  static_cast<unsigned char>(secret[i % (secret.empty() ? 1 : secret.size())]);
  }
  return difference == 0 && !secret.empty();
}

bool is_proven_endpoint(const sockaddr* address, std::uint16_t proven_port) {
  in_addr local_ui{};
  ::inet_pton(AF_INET, std::string(kLocalUiProbeAddress).c_str(), &local_ui);
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return v4->sin_addr.s_addr == local_ui.s_addr && ntohs(v4->sin_port) == proven_port;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) || ntohs(v6->sin6_port) != proven_port) {
      return false;
    }
    return std::memcmp(&v6->sin6_addr.s6_addr[12], &local_ui.s_addr, 4) == 0;
  }
  return false;
}

}  // namespace

struct SocksRelay::State {
  SocksRelayRules rules;
  UniqueFd listener;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  // Readable once the relay is stopping: every thread polls it beside its own sockets.
  UniqueFd stop_read;
  UniqueFd stop_write;
  std::atomic<bool> stopping{false};

  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex mutex;
  std::list<Connection> connections;
  std::thread acceptor;

  void accept_loop();
  void reap_finished();
  void serve(UniqueFd client);

  // Waits until `fd` is ready for `events` or the relay stops. False on a stop, a time-out or an
  // error.
  bool wait_for(int fd, short events, int timeout_ms) const;
  bool read_exactly(int fd, void* buffer, std::size_t size) const;
  bool write_all(int fd, const void* buffer, std::size_t size) const;
  bool handshake(int client) const;
  void reply(int client, Reply reply) const;
  // Connects to one address of the destination, proving the connection when it is the local UI's.
  std::optional<UniqueFd> connect_to(const sockaddr* address, socklen_t length, Reply& failure);
  // Relays until both ways ended; `upstream_ended` is called once the destination's side ends.
  void relay(int client, int upstream, const std::function<void()>& upstream_ended) const;
};

bool SocksRelay::State::wait_for(int fd, short events, int timeout_ms) const {
  std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{stop_read.get(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return false;
    return fds[0].revents != 0;
  }
}

bool SocksRelay::State::read_exactly(int fd, void* buffer, std::size_t size) const {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    if (!wait_for(fd, POLLIN, kHandshakeTimeoutMs)) return false;
    const ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SocksRelay::State::write_all(int fd, const void* buffer, std::size_t size) const {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, send_flags());
    if (sent < 0 && errno == EINTR) continue;
    // The sockets never block, so that a stop reaches a thread whose peer stopped reading.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, -1)) return false;
      continue;
    }
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool SocksRelay::State::handshake(int client) const {
  std::array<std::uint8_t, 2> greeting{};
  if (!read_exactly(client, greeting.data(), greeting.size()) || greeting[0] != kSocksVersion) {
    return false;
  }
  std::vector<std::uint8_t> methods(greeting[1]);
  if (!read_exactly(client, methods.data(), methods.size())) return false;
  const bool offers_password =
      std::find(methods.begin(), methods.end(), kMethodPassword) != methods.end();
  const std::array<std::uint8_t, 2> choice{kSocksVersion,
                                           offers_password ? kMethodPassword : kNoAcceptableMethod};
  if (!write_all(client, choice.data(), choice.size()) || !offers_password) return false;

  std::array<std::uint8_t, 2> head{};
  if (!read_exactly(client, head.data(), head.size()) || head[0] != kPasswordVersion) return false;
  std::string user(head[1], '\0');
  if (!read_exactly(client, user.data(), user.size())) return false;
  std::uint8_t password_length = 0;
  if (!read_exactly(client, &password_length, 1)) return false;
  std::string given(password_length, '\0');
  if (!read_exactly(client, given.data(), given.size())) return false;
  // Both compared, whichever differs: the time taken tells nothing of which one was wrong.
  const bool user_known = same_secret(user, username);
  const bool password_known = same_secret(given, password);
  const bool known = user_known && password_known;
  const std::array<std::uint8_t, 2> verdict{kPasswordVersion, std::uint8_t(known ? 0 : 1)};
  return write_all(client, verdict.data(), verdict.size()) && known;
}

void SocksRelay::State::reply(int client, Reply reply) const {
  // The bound address is of no use to the engine; zeros say so.
  const std::array<std::uint8_t, 10> message{
      kSocksVersion, reply, 0, kAddressIpv4, 0, 0, 0, 0, 0, 0};
  write_all(client, message.data(), message.size());
}

std::optional<UniqueFd> SocksRelay::State::connect_to(const sockaddr* address, socklen_t length,
                                                      Reply& failure) {
  const bool local_ui = is_proven_endpoint(address, rules.proven_port);
  const auto unproven = [&] {
    failure = kNotAllowed;
    if (rules.refused) rules.refused();
    return std::nullopt;
  };
  if (local_ui && !(rules.local_ui_vouched && rules.local_ui_vouched())) return unproven();

  UniqueFd upstream = stream_socket(address->sa_family);
  if (!upstream) {
    failure = kGeneralFailure;
    return std::nullopt;
  }
  never_block(upstream.get());
  int error = 0;
  if (::connect(upstream.get(), address, length) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      if (!wait_for(upstream.get(), POLLOUT, kConnectTimeoutMs)) {
        error = ETIMEDOUT;
      } else {
        socklen_t size = sizeof error;
        if (::getsockopt(upstream.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    failure = error == ECONNREFUSED                         ? kConnectionRefused
              : error == ENETUNREACH                        ? kNetworkUnreachable
              : error == EHOSTUNREACH || error == ETIMEDOUT ? kHostUnreachable
                                                            : kGeneralFailure;
    return std::nullopt;
  }
  // The listener that held the port before the connect holds it still: the connection is its.
  if (local_ui && !rules.local_ui_vouched()) return unproven();
  const int on = 1;
  ::setsockopt(upstream.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return upstream;
}

void SocksRelay::State::relay(int client, int upstream,
                              const std::function<void()>& upstream_ended) const {
  std::vector<char> buffer(kRelayBuffer);
  std::array<pollfd, 3> fds{pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0},
                            pollfd{stop_read.get(), POLLIN, 0}};
  const std::array<int, 2> peer_of{upstream, client};
  int open_directions = 2;
  while (open_directions > 0) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[2].revents != 0) return;
    for (std::size_t side = 0; side < 2; ++side) {
      if (fds[side].fd < 0 || fds[side].revents == 0) continue;
      const ssize_t got = ::recv(fds[side].fd, buffer.data(), buffer.size(), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0 && fds[side].fd == upstream && upstream_ended) upstream_ended();
      if (got < 0) return;
      if (got == 0) {
        // One side finished sending: pass the end on, and keep the other way open.
        ::shutdown(peer_of[side], SHUT_WR);
        fds[side].fd = -1;
        --open_directions;
        continue;
      }
      if (!write_all(peer_of[side], buffer.data(), static_cast<std::size_t>(got))) return;
    }
  }
}

void SocksRelay::State::serve(UniqueFd client) {
  if (!handshake(client.get())) return;
  std::array<std::uint8_t, 4> request{};
  if (!read_exactly(client.get(), request.data(), request.size()) || request[0] != kSocksVersion) {
    return;
  }
  std::string host;
  std::array<std::uint8_t, 16> raw_address{};
  switch (request[3]) {
    case kAddressIpv4:
      if (!read_exactly(client.get(), raw_address.data(), 4)) return;
      break;
    case kAddressIpv6:
      if (!read_exactly(client.get(), raw_address.data(), 16)) return;
      break;
    case kAddressName: {
      std::uint8_t length = 0;
      if (!read_exactly(client.get(), &length, 1)) return;
      host.resize(length);
      if (!read_exactly(client.get(), host.data(), host.size())) return;
      break;
    }
    default:
      reply(client.get(), kAddressTypeNotSupported);
      return;
  }
  std::array<std::uint8_t, 2> port_bytes{};
  if (!read_exactly(client.get(), port_bytes.data(), port_bytes.size())) return;
  if (request[1] != kCommandConnect) {
    reply(client.get(), kCommandNotSupported);
    return;
  }
  const std::uint16_t port = static_cast<std::uint16_t>(port_bytes[0] << 8 | port_bytes[1]);

  // The destination's addresses, in the order they are tried.
  std::vector<std::pair<sockaddr_storage, socklen_t>> addresses;
  if (request[3] == kAddressIpv4) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, raw_address.data(), 4);
    addresses.emplace_back(storage, sizeof(sockaddr_in));
  } else if (request[3] == kAddressIpv6) {
    sockaddr_storage storage{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    std::memcpy(&v6->sin6_addr, raw_address.data(), 16);
    addresses.emplace_back(storage, sizeof(sockaddr_in6));
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
      reply(client.get(), kHostUnreachable);
      return;
    }
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
      sockaddr_storage storage{};
      std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
      addresses.emplace_back(storage, entry->ai_addrlen);
    }
    ::freeaddrinfo(found);
  }

  Reply failure = kHostUnreachable;
  std::optional<UniqueFd> upstream;
  bool proven = false;
  for (const auto& [storage, length] : addresses) {
    if (stopping) return;
    const auto* address = reinterpret_cast<const sockaddr*>(&storage);
    upstream = connect_to(address, length, failure);
    proven = is_proven_endpoint(address, rules.proven_port);
    if (upstream || failure == kNotAllowed) break;
  }
  if (!upstream) {
    reply(client.get(), failure);
    return;
  }
  reply(client.get(), kSucceeded);
  std::function<void()> ended;
  if (proven && rules.local_ui_connection_ended) {
    ended = [this] {
      if (!stopping) rules.local_ui_connection_ended();
    };
  }
  relay(client.get(), upstream->get(), ended);
}

void SocksRelay::State::reap_finished() {
  std::lock_guard lock(mutex);
  for (auto it = connections.begin(); it != connections.end();) {
    if (it->done) {
      it->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void SocksRelay::State::accept_loop() {
  while (!stopping) {
    if (!wait_for(listener.get(), POLLIN, -1)) return;
    UniqueFd client(::accept(listener.get(), nullptr, nullptr));
    if (!client) continue;
    close_on_exec(client.get());
    keep_from_signalling(client.get());
    never_block(client.get());
    const int on = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    reap_finished();
    std::lock_guard lock(mutex);
    Connection& connection = connections.emplace_back();
    connection.thread = std::thread([this, &connection, client = std::move(client)]() mutable {
      serve(std::move(client));
      client.reset();
      connection.done = true;
    });
  }
}

Result<std::unique_ptr<SocksRelay>> SocksRelay::start(SocksRelayRules rules) {
  auto state = std::make_unique<State>();
  state->rules = std::move(rules);
  state->username = random_hex(8);
  state->password = random_hex(16);
  if (state->username.empty() || state->password.empty()) {
    return fail("Could not make the connection relay's credentials: " + system_error_text(errno));
  }
  int stop_pipe[2];
  if (::pipe(stop_pipe) != 0) {
    return fail("Could not start the connection relay: " + system_error_text(errno));
  }
  state->stop_read.reset(stop_pipe[0]);
  state->stop_write.reset(stop_pipe[1]);
  close_on_exec(stop_pipe[0]);
  close_on_exec(stop_pipe[1]);

  state->listener = stream_socket(AF_INET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!state->listener ||
      ::bind(state->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("Could not start the connection relay: " + system_error_text(errno));
  }
  state->port = ntohs(address.sin_port);
  State* raw = state.get();
  state->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::make_unique<SocksRelay>(std::move(state));
}

SocksRelay::SocksRelay(std::unique_ptr<State> state) : state_(std::move(state)) {}

SocksRelay::~SocksRelay() {
  state_->stopping = true;
  const char byte = 0;
  static_cast<void>(::write(state_->stop_write.get(), &byte, 1));
  state_->acceptor.join();
  std::lock_guard lock(state_->mutex);
  for (auto& connection : state_->connections) connection.thread.join();
}

std::uint16_t SocksRelay::port() const {
  return state_->port;
}

const std::string& SocksRelay::username() const {
  return state_->username;
}

const std::string& SocksRelay::password() const {
  return state_->password;
}

std::string SocksRelay::proxy_address() const {
  return "socks5://" + state_->username + ":" + state_->password +
         "@127.0.0.1:" + std::to_string(state_->port);
}

}  // namespace ruvo
