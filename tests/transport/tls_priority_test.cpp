#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transport/detail/tls_identity.hpp"

namespace quelt::transport::detail {
namespace {

// The TLS 1.3 suites the priority string offers, in its order of preference.
std::vector<std::string> tls13_suites(const char *priority) {
  gnutls_priority_t p;
  const char *err = nullptr;
  EXPECT_EQ(gnutls_priority_init(&p, priority, &err), 0) << (err ? err : "");
  std::vector<std::string> out;
  for (unsigned i = 0;; ++i) {
    unsigned idx = 0;
    const int rv = gnutls_priority_get_cipher_suite_index(p, i, &idx);
    if (rv == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (rv != 0) continue;
    unsigned char id[2];
    gnutls_kx_algorithm_t kx;
    gnutls_cipher_algorithm_t cipher;
    gnutls_mac_algorithm_t mac;
    gnutls_protocol_t min_version;
    const char *name = gnutls_cipher_suite_info(idx, id, &kx, &cipher, &mac, &min_version);
    if (name && min_version == GNUTLS_TLS1_3) out.emplace_back(name);
  }
  gnutls_priority_deinit(p);
  return out;
}

// Both ends use this string, so its first suite is the one they agree on: AES-128-GCM,
// which every QUIC implementation supports; the others stay on offer for other peers.
TEST(TlsPriority, PrefersAes128GcmAndKeepsTheOtherQuicSuites) {
  const auto suites = tls13_suites(kTlsPriority);
  ASSERT_FALSE(suites.empty());
  EXPECT_EQ(suites.front(), "TLS_AES_128_GCM_SHA256");
  for (const char *s : {"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"})
    EXPECT_NE(std::find(suites.begin(), suites.end(), s), suites.end()) << s;
}

}  // namespace
}  // namespace quelt::transport::detail
