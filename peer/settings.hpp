// Settings of the peer core. The program uses the defaults; tests bind to loopback, shorten
// waits and stand in for the multicast-DNS services.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peer/constants.hpp"
#include "peer/lan_services.hpp"

namespace quelt::peer {

// The relay servers a bind with relays is given, in this order.
inline std::vector<std::string> default_relay_urls() {
  return {
      "https://relay-eu1.quelt.app/",
      "https://relay-eu2.quelt.app/",
      "https://relay-us1.quelt.app/",
      "https://relay-ap1.quelt.app/",
  };
}

struct PeerSettings {
  // Where background tasks run (accept loop, inbound connections, path watchers, graceful
  // closes, LAN discovery) and where iroh_call_blocking runs its call. Empty: the async
  // runtime's workers.
  asio::any_io_executor executor;
  std::vector<std::string> relay_urls = default_relay_urls();
  std::chrono::milliseconds home_relay_wait = kHomeRelayWait;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds finish_wait = kFinishWait;
  // Largest frame a stream writes or reads; a larger announcement loses the stream's framing.
  std::uint32_t max_frame_len = kMaxFrameLen;
  // Local addresses of the endpoint's two sockets (system-chosen ports); none: no socket.
  std::optional<asio::ip::address> bind_v4 = asio::ip::address(asio::ip::address_v4::any());
  std::optional<asio::ip::address> bind_v6 = asio::ip::address(asio::ip::address_v6::any());
  // Empty members: the transport layer's services.
  LanServices lan;
};

}  // namespace quelt::peer
