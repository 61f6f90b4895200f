// What the source files of ConnectionCore share: the packet size and small conversions
// between ngtcp2's and our forms.
#pragma once

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "transport/endpoint_addr.hpp"

namespace quelt::transport::detail {

inline constexpr size_t kPacketSize = 1500;
inline constexpr const char *kConnectionLogTarget = "quelt_transport";

inline std::string cid_key(const uint8_t *d, size_t n) {
  return std::string(reinterpret_cast<const char *>(d), n);
}

inline UdpEndpoint to_endpoint(const ngtcp2_addr &a) {
  UdpEndpoint ep;
  const size_t len = a.addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::memcpy(ep.data(), a.addr, std::min<size_t>(len, a.addrlen));
  return ep;
}

inline void random_bytes(uint8_t *p, size_t n) {
  gnutls_rnd(GNUTLS_RND_RANDOM, p, n);
}

}  // namespace quelt::transport::detail
