// Packet protection: the vectorised AES-GCM seals and opens exactly as GnuTLS does, and
// endpoints sealing with it talk to endpoints sealing with GnuTLS, across key updates.
#include <gnutls/crypto.h>
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.hpp"
#include "transport/detail/aes_gcm.hpp"
#include "transport/detail/packet_protection.hpp"

namespace quelt::transport {
namespace {

using namespace testing;
using detail::AesGcmKey;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 24);
  return v;
}

// GnuTLS's sealing of the same input: ciphertext then tag.
std::vector<uint8_t> gnutls_seal(const std::vector<uint8_t> &key, const uint8_t *nonce,
                                 const std::vector<uint8_t> &aad,
                                 const std::vector<uint8_t> &plain) {
  gnutls_aead_cipher_hd_t h;
  gnutls_datum_t k{const_cast<uint8_t *>(key.data()), static_cast<unsigned>(key.size())};
  const auto alg = key.size() == 16 ? GNUTLS_CIPHER_AES_128_GCM : GNUTLS_CIPHER_AES_256_GCM;
  EXPECT_EQ(gnutls_aead_cipher_init(&h, alg, &k), 0);
  std::vector<uint8_t> out(plain.size() + 16);
  size_t n = out.size();
  EXPECT_EQ(gnutls_aead_cipher_encrypt(h, nonce, 12, aad.data(), aad.size(), 16, plain.data(),
                                       plain.size(), out.data(), &n),
            0);
  gnutls_aead_cipher_deinit(h);
  out.resize(n);
  return out;
}

bool cpu_has_aes() { return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul"); }

TEST(AesGcm, SealsAndOpensAsGnuTlsDoesAndRefusesAlteredInput) {
  auto probe = AesGcmKey::make(pattern(16, 1).data(), 16);
#ifdef QUELT_HAVE_IPSEC_MB
  if (cpu_has_aes()) ASSERT_TRUE(probe) << "the vectorised AES-GCM is built in but not in use";
#endif
  if (!probe) GTEST_SKIP() << "no vectorised AES-GCM in this build or on this CPU";
  EXPECT_FALSE(AesGcmKey::make(pattern(24, 1).data(), 24)) << "only 16- and 32-byte keys";

  const uint8_t nonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  // Sizes around the AES block, the implementations' wide strides, and whole packets.
  const size_t sizes[] = {0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1200, 1452, 16387};
  const size_t aad_sizes[] = {0, 20, 61};
  for (size_t key_size : {16u, 32u}) {
    const auto key_bytes = pattern(key_size, 7);
    auto key = AesGcmKey::make(key_bytes.data(), key_size);
    ASSERT_TRUE(key);
    for (size_t aad_size : aad_sizes)
      for (size_t size : sizes) {
        SCOPED_TRACE("key " + std::to_string(key_size) + ", aad " + std::to_string(aad_size) +
                     ", size " + std::to_string(size));
        const auto aad = pattern(aad_size, 3), plain = pattern(size, 5);
        const auto expected = gnutls_seal(key_bytes, nonce, aad, plain);

        std::vector<uint8_t> sealed(size + 16);
        key->seal(sealed.data(), plain.data(), size, nonce, aad.data(), aad_size);
        EXPECT_EQ(sealed, expected);
        std::vector<uint8_t> in_place(plain);
        in_place.resize(size + 16);
        key->seal(in_place.data(), in_place.data(), size, nonce, aad.data(), aad_size);
        EXPECT_EQ(in_place, expected);

        std::vector<uint8_t> opened(size);
        EXPECT_TRUE(key->open(opened.data(), expected.data(), expected.size(), nonce, aad.data(),
                              aad_size));
        EXPECT_EQ(opened, plain);
        EXPECT_TRUE(key->open(in_place.data(), in_place.data(), in_place.size(), nonce,
                              aad.data(), aad_size));
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), in_place.begin()));

        // A changed bit anywhere (ciphertext, tag, header, nonce) is refused.
        std::vector<uint8_t> scratch(size);
        for (size_t at : {size_t{0}, size / 2, size + 15}) {
          auto bad = expected;
          bad[at] ^= 0x10;
          EXPECT_FALSE(key->open(scratch.data(), bad.data(), bad.size(), nonce, aad.data(),
                                 aad_size))
              << "byte " << at;
        }
        if (aad_size > 0) {
          auto bad_aad = aad;
          bad_aad.back() ^= 1;
          EXPECT_FALSE(key->open(scratch.data(), expected.data(), expected.size(), nonce,
                                 bad_aad.data(), aad_size));
        }
        uint8_t bad_nonce[12];
        std::memcpy(bad_nonce, nonce, 12);
        bad_nonce[11] ^= 1;
        EXPECT_FALSE(key->open(scratch.data(), expected.data(), expected.size(), bad_nonce,
                               aad.data(), aad_size));
      }
  }
  uint8_t tiny[15] = {};
  EXPECT_FALSE(probe->open(tiny, tiny, sizeof tiny, nonce, nullptr, 0)) << "shorter than a tag";
}

// One stream each way through an echo, `size` bytes, checked byte for byte.
asio::awaitable<void> echo_round(Endpoint &server, Endpoint &client, size_t size) {
  auto done = std::make_shared<bool>(false);
  co_await spawn(
      [](Endpoint ep) -> asio::awaitable<void> {
        auto in = co_await ep.accept();
        if (!in) co_return;
        auto connecting = in->accept();
        if (!connecting) co_return;
        auto c = co_await connecting->handshake();
        if (!c) co_return;
        auto bi = co_await c->accept_bi();
        if (!bi) co_return;
        std::vector<uint8_t> buf(64u << 10);
        for (;;) {
          auto n = co_await bi->recv.read(buf);
          if (!n || !*n) break;
          if (!co_await bi->send.write_all(std::span(buf).first(**n))) co_return;
        }
        (void)co_await bi->send.finish();
        (void)co_await bi->send.stopped(5s);
      }(server),
      done);
  auto c = co_await client.connect(addr_of(server), "test/1", 10s);
  CO_ASSERT(c, c.error());
  auto bi = co_await c->open_bi();
  CO_ASSERT(bi, bi.error());
  const auto sent = pattern(size, 11);
  std::vector<uint8_t> back(size);
  auto wrote = std::make_shared<bool>(false);
  // Written in pieces over about a second: ngtcp2 lets a key update follow the last one only
  // three probe time-outs (tens of milliseconds) after it was confirmed.
  co_await spawn(
      [](SendStream &s, const std::vector<uint8_t> &data) -> asio::awaitable<void> {
        constexpr size_t kPiece = 64u << 10;
        for (size_t at = 0; at < data.size(); at += kPiece) {
          auto ok = co_await s.write_all(
              std::span(data).subspan(at, std::min(kPiece, data.size() - at)));
          EXPECT_TRUE(ok) << ok.error();
          if (!ok) co_return;
          co_await sleep_for(20ms);
        }
        (void)co_await s.finish();
      }(bi->send, sent),
      wrote);
  auto got = co_await read_exact(bi->recv, back);
  CO_ASSERT(got && *got, "the echo ended early");
  EXPECT_TRUE(back == sent);
  std::array<uint8_t, 1> extra{};
  auto end = co_await bi->recv.read(extra);
  EXPECT_TRUE(end && !*end) << "the echo finishes after the data";
  CO_ASSERT(co_await eventually([&] { return *wrote && *done; }, 20s), "");
}

TEST(PacketProtection, VectorisedAndGnuTlsEndsInteroperateAcrossKeyUpdates) {
  struct Case {
    bool server_fast, client_fast;
    uint64_t server_update, client_update;  // key update every this many packets sent
  };
  const Case cases[] = {
      {false, true, 0, 150},   // the vectorised side starts the updates
      {true, false, 0, 150},   // the GnuTLS side starts them
      {true, false, 150, 0},
      {true, true, 150, 150},  // both start them, crossing
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string("server ") + (k.server_fast ? "vectorised" : "GnuTLS") +
                 ", client " + (k.client_fast ? "vectorised" : "GnuTLS") + ", updates by " +
                 (k.client_update ? "client" : "") + (k.server_update ? " server" : ""));
    auto so = loopback_options(1);
    so.fast_packet_protection = k.server_fast;
    so.key_update_packets = k.server_update;
    auto co = loopback_options(2);
    co.fast_packet_protection = k.client_fast;
    co.key_update_packets = k.client_update;
    Endpoint server = bind_or_fail(so), client = bind_or_fail(co);
    const uint64_t before = detail::packet_protection::key_updates_derived();
    run(echo_round(server, client, 4u << 20), 60s);
    // Each side derives the next keys once at the start and once per update.
    const uint64_t derived = detail::packet_protection::key_updates_derived() - before;
    EXPECT_GE(derived, 2u + 2u * 3u) << "fewer than 3 key updates";
  }
}

}  // namespace
}  // namespace quelt::transport
