#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace ruvo {

// Where the local UI listens and how long one probe may wait for the handshake.
inline constexpr std::string_view kLocalUiProbeAddress = "127.0.0.1";
inline constexpr std::uint16_t kLocalUiProbePort = 3000;
inline constexpr std::chrono::milliseconds kLocalUiProbeTimeout{400};

// True when a TCP connection to the local UI (127.0.0.1:3000) completes within 400 ms. The
// connection is closed at once; nothing is sent or read, so any listener counts as ready.
bool local_ui_port_open();

// One non-blocking connect attempt to `ipv4_address`:`port`, bounded by `timeout`. False on any
// failure, including an address that is not a dotted IPv4 literal.
bool tcp_port_open(std::string_view ipv4_address, std::uint16_t port,
                   std::chrono::milliseconds timeout);

}  // namespace ruvo
