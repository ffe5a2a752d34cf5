// The connection relay's cost (core/socks_relay) beside a direct connection, in one run: the
// same small HTTP/1.1 server on a loopback port, reached directly, through a SocksRelay whose
// proven port is another one (how every destination but the local UI passes), and through one
// whose proven port is the server's, so each connection also pays the two reads of the socket
// table the local UI's connections get (the same check as `local_ui_vouched`, on this port).
//
// The client speaks SOCKS5 as the engine (GIO) does: password method, credentials, CONNECT to an
// IPv4 literal, one round trip each, then the request. Requests: a new connection each (a page's
// first request to a host; "Connection: close"), and one keep-alive connection carrying many.
// Downloads: the server streams 100 MB, read in 64 KiB pieces. The ways alternate in rounds, in
// a new random order each round, so the machine's load drifts over all of them alike. CPU is this
// process's (client, server and relay threads together): the relay's own share is the
// difference.
//
// The proof reads /proc/net/tcp and tcp6 whole, so its cost grows with the socket table, TIME_WAIT
// rows included. The bench's own connections end in a reset and leave none, so the table stays
// the machine's; a last round repeats the new-connection requests with --padding TIME_WAIT rows
// more, as a minute after a program closed that many connections.
//
// Usage: relay_bench [--requests N] [--keepalive N] [--rounds N] [--download-mb N] [--downloads N]
//                    [--padding N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/local_ui_check.hpp"
#include "core/port_holder.hpp"
#include "core/socks_relay.hpp"
#include "core/unique_fd.hpp"

namespace {

using ruvo::UniqueFd;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "relay_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closes with a reset rather than a FIN, so the connection leaves no TIME_WAIT socket behind: the
// socket table the proof reads stays the machine's own, not a pile of this run's connections.
void close_with_reset(UniqueFd& fd) {
  const linger now{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  fd.reset();
}

bool send_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool recv_exactly(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

UniqueFd connect_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    die("connect to 127.0.0.1:" + std::to_string(port));
  }
  no_delay(fd.get());
  return fd;
}

// --- The server: one thread, one connection at a time (the client is sequential).

constexpr std::size_t kSmallBody = 1024;

class HttpServer {
 public:
  explicit HttpServer(std::uint64_t big_bytes) : big_bytes_(big_bytes) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 64) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      die("the HTTP server's listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    std::string small(kSmallBody, 'x');
    std::vector<char> chunk(1 << 20, 'y');
    while (!stopping_) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      no_delay(client.get());
      std::string pending;
      std::array<char, 4096> buffer{};
      for (;;) {
        auto end = pending.find("\r\n\r\n");
        if (end == std::string::npos) {
          const ssize_t got = ::recv(client.get(), buffer.data(), buffer.size(), 0);
          if (got <= 0) break;
          pending.append(buffer.data(), static_cast<std::size_t>(got));
          continue;
        }
        const std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        const bool big = request.starts_with("GET /big ");
        const bool close = request.find("\r\nConnection: close\r\n") != std::string::npos;
        const std::uint64_t length = big ? big_bytes_ : small.size();
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Cache-Control: no-store\r\nContent-Length: " +
            std::to_string(length) + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
        bool sent = true;
        if (big) {
          sent = send_all(client.get(), head.data(), head.size());
          for (std::uint64_t left = length; sent && left > 0;) {
            const std::size_t piece = std::min<std::uint64_t>(left, chunk.size());
            sent = send_all(client.get(), chunk.data(), piece);
            left -= piece;
          }
        } else {
          const std::string whole = head + small;
          sent = send_all(client.get(), whole.data(), whole.size());
        }
        // After "Connection: close" too the client closes first; the server then resets (see
        // close_with_reset), so neither side keeps a TIME_WAIT socket.
        if (!sent) break;
      }
      close_with_reset(client);
    }
  }

  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::uint64_t big_bytes_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// --- The client.

std::string request_for(std::string_view path, std::uint16_t port, bool close) {
  // About the size of the engine's own first request to a host.
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like "
         "Gecko) Version/18.0 Safari/605.1.15\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate"
         "\r\nAccept-Language: en-US\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

// Reads one response whole; its body's length.
std::uint64_t read_response(int fd, std::vector<char>& buffer) {
  std::string head;
  std::size_t end = std::string::npos;
  std::size_t extra = 0;
  while (end == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) die("read a response head");
    head.append(buffer.data(), static_cast<std::size_t>(got));
    end = head.find("\r\n\r\n");
    if (end != std::string::npos) extra = head.size() - (end + 4);
  }
  const auto at = head.find("Content-Length: ");
  if (at == std::string::npos) die("a response without Content-Length");
  const std::uint64_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
  for (std::uint64_t left = length - extra; left > 0;) {
    const ssize_t got = ::recv(fd, buffer.data(), std::min<std::uint64_t>(left, buffer.size()), 0);
    if (got <= 0) die("read a response body");
    left -= static_cast<std::uint64_t>(got);
  }
  return length;
}

// One way to the server: straight to its port, or through a relay.
struct Way {
  std::string name;
  const ruvo::SocksRelay* relay = nullptr;

  UniqueFd open(std::uint16_t server_port) const {
    if (!relay) return connect_loopback(server_port);
    UniqueFd fd = connect_loopback(relay->port());
    std::array<std::uint8_t, 10> reply{};
    const std::array<std::uint8_t, 4> greeting{5, 2, 0, 2};
    if (!send_all(fd.get(), greeting.data(), greeting.size()) ||
        !recv_exactly(fd.get(), reply.data(), 2) || reply[1] != 2) {
      die("the relay's greeting");
    }
    std::string login{1, static_cast<char>(relay->username().size())};
    login += relay->username();
    login.push_back(static_cast<char>(relay->password().size()));
    login += relay->password();
    if (!send_all(fd.get(), login.data(), login.size()) ||
        !recv_exactly(fd.get(), reply.data(), 2) || reply[1] != 0) {
      die("the relay's login");
    }
    const std::array<std::uint8_t, 10> connect{5,
                                               1,
                                               0,
                                               1,
                                               127,
                                               0,
                                               0,
                                               1,
                                               static_cast<std::uint8_t>(server_port >> 8),
                                               static_cast<std::uint8_t>(server_port & 0xFF)};
    if (!send_all(fd.get(), connect.data(), connect.size()) ||
        !recv_exactly(fd.get(), reply.data(), reply.size()) || reply[1] != 0) {
      errno = 0;
      die("the relay's CONNECT answer (status " + std::to_string(reply[1]) + ")");
    }
    return fd;
  }
};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Samples {
  std::vector<double> micros;
  double cpu = 0;  // seconds
  double quantile(double q) const {
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[rank];
  }
  double cpu_per_sample() const { return cpu * 1e6 / static_cast<double>(micros.size()); }
};

// The socket table's rows (/proc/net/tcp and tcp6, headers aside): what each read goes through.
std::size_t socket_table_rows() {
  std::size_t rows = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) ++rows;
  }
  return rows;
}

struct Options {
  int requests = 2000;
  int keepalive = 2000;
  int rounds = 10;
  int download_mb = 100;
  int downloads = 5;
  int padding = 2000;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value <= 0) die(std::string("a positive number after ") + argv[i]);
    if (flag == "--requests") {
      options.requests = value;
    } else if (flag == "--keepalive") {
      options.keepalive = value;
    } else if (flag == "--rounds") {
      options.rounds = value;
    } else if (flag == "--download-mb") {
      options.download_mb = value;
    } else if (flag == "--downloads") {
      options.downloads = value;
    } else if (flag == "--padding") {
      options.padding = value;
    } else {
      errno = EINVAL;
      die(std::string("unknown option ") + argv[i]);
    }
  }
  return options;
}

// Leaves `count` TIME_WAIT rows in the socket table, as closed connections do for a minute: a
// listener that closes each connection first.
void pad_socket_table(int count) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 64) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("the padding listener");
  }
  std::thread closer([&] {
    for (int i = 0; i < count; ++i) UniqueFd(::accept4(listener.get(), nullptr, nullptr, 0));
  });
  for (int i = 0; i < count; ++i) {
    UniqueFd fd = connect_loopback(ntohs(address.sin_port));
    char byte;
    while (::recv(fd.get(), &byte, 1, 0) > 0) {
    }
  }
  closer.join();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const std::uint64_t big_bytes = static_cast<std::uint64_t>(options.download_mb) * 1'000'000;
  HttpServer server(big_bytes);

  // The listener "the stack vouched for": the server's, as the socket table shows it now. The
  // check is local_ui_vouched's, on the server's port.
  ruvo::StackListener known;
  known.remember(ruvo::find_listeners(server.port(), ruvo::ListenScope::kIpv4Loopback));
  std::atomic<long> checks{0};
  const auto vouched = [&] {
    ++checks;
    const ruvo::ListenerIds now =
        ruvo::find_listeners(server.port(), ruvo::ListenScope::kIpv4Loopback);
    return ruvo::owned_by_user_or_root(now) && known.is(now);
  };
  if (!vouched()) {
    errno = 0;
    die("the server's listener is not in the socket table");
  }
  std::atomic<long> refused{0};
  auto relay = ruvo::SocksRelay::start({.local_ui_vouched = [] { return false; },
                                        .refused = [&] { ++refused; },
                                        .local_ui_connection_ended = {}});
  auto proving = ruvo::SocksRelay::start({.local_ui_vouched = vouched,
                                          .refused = [&] { ++refused; },
                                          .local_ui_connection_ended = {},
                                          .proven_port = server.port()});
  if (!relay || !proving) {
    std::fprintf(stderr, "relay_bench: %s\n", (relay ? proving : relay).error().c_str());
    return 1;
  }
  const std::vector<Way> ways{{"direct", nullptr},
                              {"relay", relay.value().get()},
                              {"relay, proven", proving.value().get()}};
  std::vector<char> buffer(64 * 1024);
  std::mt19937 random(7);

  const auto check_alone = [&] {
    std::vector<double> samples;
    for (int i = 0; i < 100; ++i) {
      const auto start = Clock::now();
      if (!vouched()) die("the socket-table check failed");
      samples.push_back(micros(Clock::now() - start));
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  };
  const auto fresh_requests = [&](const Way& way, int count, Samples& samples) {
    const std::string request = request_for("/small", server.port(), true);
    const double cpu = cpu_seconds();
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      UniqueFd fd = way.open(server.port());
      if (!send_all(fd.get(), request.data(), request.size())) die("send a request");
      read_response(fd.get(), buffer);
      close_with_reset(fd);
      samples.micros.push_back(micros(Clock::now() - start));
    }
    samples.cpu += cpu_seconds() - cpu;
  };
  const auto kept_requests = [&](const Way& way, int count, Samples& samples) {
    const std::string request = request_for("/small", server.port(), false);
    UniqueFd fd = way.open(server.port());
    const double cpu = cpu_seconds();
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (!send_all(fd.get(), request.data(), request.size())) die("send a request");
      read_response(fd.get(), buffer);
      samples.micros.push_back(micros(Clock::now() - start));
    }
    samples.cpu += cpu_seconds() - cpu;
    close_with_reset(fd);
  };
  const auto shuffled = [&] {
    std::vector<std::size_t> order(ways.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    return order;
  };

  // Warm-up, unmeasured.
  for (const Way& way : ways) {
    Samples ignored;
    fresh_requests(way, 50, ignored);
  }

  const std::size_t rows_before = socket_table_rows();
  const double check_before = check_alone();
  std::vector<Samples> fresh(ways.size()), kept(ways.size());
  const long checks_before = checks;
  const int per_round = std::max(1, options.requests / options.rounds);
  const int kept_per_round = std::max(1, options.keepalive / options.rounds);
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t w : shuffled()) fresh_requests(ways[w], per_round, fresh[w]);
    for (std::size_t w : shuffled()) kept_requests(ways[w], kept_per_round, kept[w]);
  }
  const long checks_made = checks - checks_before;
  const std::size_t rows_after = socket_table_rows();

  // The same with the table holding more rows, as a machine whose programs just closed many
  // connections has (each stays a TIME_WAIT row for a minute).
  pad_socket_table(options.padding);
  const std::size_t rows_padded = socket_table_rows();
  const double check_padded = check_alone();
  std::vector<Samples> padded(ways.size());
  for (int round = 0; round < 2; ++round) {
    for (std::size_t w : shuffled()) fresh_requests(ways[w], per_round / 2 + 1, padded[w]);
  }

  std::vector<Samples> download(2);
  for (int round = 0; round < options.downloads; ++round) {
    std::vector<std::size_t> pair{0, 1};
    if (round % 2) std::swap(pair[0], pair[1]);
    for (std::size_t w : pair) {
      UniqueFd fd = ways[w].open(server.port());
      const std::string request = request_for("/big", server.port(), true);
      const double cpu = cpu_seconds();
      const auto start = Clock::now();
      send_all(fd.get(), request.data(), request.size());
      if (read_response(fd.get(), buffer) != big_bytes) die("a short download");
      download[w].micros.push_back(micros(Clock::now() - start));
      download[w].cpu += cpu_seconds() - cpu;
      close_with_reset(fd);
    }
  }

  if (refused != 0) {
    errno = 0;
    die(std::to_string(refused.load()) + " connections refused");
  }

  // The proving relay's connections: one per request on a new connection, one per round kept
  // alive.
  const int proven_connections = per_round * options.rounds + options.rounds;
  std::printf(
      "relay: %d requests per way on a new connection each and %d on one kept-alive connection, "
      "in %d rounds of a new random order, medians and 99th percentiles; CPU is the whole "
      "process's (client, server, relay)\n",
      per_round * options.rounds, kept_per_round * options.rounds, options.rounds);
  std::printf("  %-40s%10s%10s%8s%16s%8s\n", "", "direct", "relay", "÷ dir.", "relay, proven",
              "÷ dir.");
  const auto row = [&](const std::string& label, const std::vector<Samples>& set,
                       const std::function<double(const Samples&)>& value) {
    const double d = value(set[0]), r = value(set[1]), p = value(set[2]);
    std::printf("  %-40s%10.1f%10.1f%8.2f%16.1f%8.2f\n", label.c_str(), d, r, r / d, p, p / d);
  };
  const auto median = [](const Samples& s) { return s.quantile(0.5); };
  const auto p99 = [](const Samples& s) { return s.quantile(0.99); };
  const auto cpu_each = [](const Samples& s) { return s.cpu_per_sample(); };
  row("new connection, median (µs)", fresh, median);
  row("new connection, p99 (µs)", fresh, p99);
  row("new connection, CPU per request (µs)", fresh, cpu_each);
  row("kept alive, median (µs)", kept, median);
  row("kept alive, p99 (µs)", kept, p99);
  row("kept alive, CPU per request (µs)", kept, cpu_each);
  row("new conn., table +" + std::to_string(rows_padded - rows_after) + " rows, median (µs)",
      padded, median);
  row("new conn., table +" + std::to_string(rows_padded - rows_after) + " rows, CPU (µs)", padded,
      cpu_each);
  std::printf(
      "  socket-table check (both tables read, as local_ui_vouched): %.1f µs at %zu rows, %.1f "
      "µs at %zu rows; %.2f per proven connection (%zu rows after the requests)\n",
      check_before, rows_before, check_padded, rows_padded,
      static_cast<double>(checks_made) / static_cast<double>(proven_connections), rows_after);

  const double mb = static_cast<double>(big_bytes) / 1e6;
  const auto rate = [&](const Samples& s) { return mb / (s.quantile(0.5) / 1e6); };
  const auto cpu = [&](const Samples& s) { return s.cpu / static_cast<double>(s.micros.size()); };
  std::printf(
      "relay: %d MB download (MB = 10^6 bytes, read in 64 KiB), %d alternating runs "
      "each, medians\n",
      options.download_mb, options.downloads);
  std::printf("  %-40s%10s%10s%8s\n", "", "direct", "relay", "÷ dir.");
  std::printf("  %-40s%10.0f%10.0f%8.2f\n", "throughput (MB/s)", rate(download[0]),
              rate(download[1]), rate(download[1]) / rate(download[0]));
  std::printf("  %-40s%10.3f%10.3f%8.2f\n", "CPU per download (s)", cpu(download[0]),
              cpu(download[1]), cpu(download[1]) / cpu(download[0]));
  return 0;
}
