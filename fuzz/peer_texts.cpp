// The peer layer's readers of outside input: tickets, socket addresses and DNS messages
// (multicast DNS and DNS-SD).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "transport/endpoint_addr.hpp"
#include "transport/mdns/dns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  (void)quelt::transport::parse_ticket(text);
  (void)quelt::transport::parse_socket_addr(text);
  (void)quelt::transport::mdns::decode(std::span<const std::uint8_t>(data, size));
  return 0;
}
