// Packet protection: the vectorised AES-GCM seals and opens exactly as GnuTLS does, and
// endpoints sealing with it talk to endpoints sealing with GnuTLS, across key updates.
#include "transport/detail/packet_protection.hpp"

#include <gnutls/crypto.h>
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.hpp"
#include "transport/detail/aes_gcm.hpp"

namespace quelt::transport {
namespace {

using namespace testing;
using detail::AesGcmKey;

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The product is computed in 64 bits and the cast keeps bits 24 to 31. For i + seed = 1 it is
  // 0x9E3779B1, giving 0x9E; for 2 it is 0x13C6EF362, giving 0x3C. The seed just shifts the
  // starting point in one fixed sequence, so runs are repeatable.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 24);
  return v;
}

// GnuTLS's sealing of the same input: ciphertext then tag.
std::vector<uint8_t> gnutls_seal(const std::vector<uint8_t> &key, const uint8_t *nonce,
                                 const std::vector<uint8_t> &aad,
                                 const std::vector<uint8_t> &plain) {
  gnutls_aead_cipher_hd_t h;
  // gnutls_datum_t holds a non-const pointer, hence the cast; the key is an input here.
  gnutls_datum_t k{const_cast<uint8_t *>(key.data()), static_cast<unsigned>(key.size())};
  // Any length other than 16 selects AES-256, so callers must pass 16 or 32 bytes.
  const auto alg = key.size() == 16 ? GNUTLS_CIPHER_AES_128_GCM : GNUTLS_CIPHER_AES_256_GCM;
  EXPECT_EQ(gnutls_aead_cipher_init(&h, alg, &k), 0);
  std::vector<uint8_t> out(plain.size() + 16);
  // Goes in as the capacity of `out` and comes back as the bytes written, which the resize below
  // applies.
  size_t n = out.size();
  EXPECT_EQ(gnutls_aead_cipher_encrypt(h, nonce, 12, aad.data(), aad.size(), 16, plain.data(),
                                       plain.size(), out.data(), &n),
            0);
  gnutls_aead_cipher_deinit(h);
  out.resize(n);
  return out;
}

// AES rounds and the carry-less multiplication behind GCM's tag are separate CPU features, so both
// are asked for at run time.
bool cpu_has_aes() {
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
}

TEST(AesGcm, SealsAndOpensAsGnuTlsDoesAndRefusesAlteredInput) {
  auto probe = AesGcmKey::make(pattern(16, 1).data(), 16);
#ifdef QUELT_HAVE_IPSEC_MB
  // With the library built in and a capable CPU, a missing key is a failure. Falling through to
  // the skip below would hide that the fast path had dropped out.
  if (cpu_has_aes()) {
    ASSERT_TRUE(probe) << "the vectorised AES-GCM is built in but not in use";
  }
#endif
  if (!probe) GTEST_SKIP() << "no vectorised AES-GCM in this build or on this CPU";
  // 24 bytes is a valid AES-192 length, so this shows that the size is refused on purpose and not
  // for being malformed.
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
        // The tag is written behind the ciphertext, so the buffer needs 16 bytes more than the
        // plaintext before it can be both source and destination.
        in_place.resize(size + 16);
        key->seal(in_place.data(), in_place.data(), size, nonce, aad.data(), aad_size);
        EXPECT_EQ(in_place, expected);

        std::vector<uint8_t> opened(size);
        EXPECT_TRUE(key->open(opened.data(), expected.data(), expected.size(), nonce, aad.data(),
                              aad_size));
        EXPECT_EQ(opened, plain);
        EXPECT_TRUE(key->open(in_place.data(), in_place.data(), in_place.size(), nonce, aad.data(),
                              aad_size));
        // Opening in place leaves the vector at size + 16 bytes, so just the plaintext's length is
        // compared.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), in_place.begin()));

        // A changed bit anywhere (ciphertext, tag, header, nonce) is refused.
        std::vector<uint8_t> scratch(size);
        // First byte, middle byte and last tag byte. For size 16 these are 0, 8 and 31; for size 0
        // there is no ciphertext, and 0, 0 and 15 all fall in the tag.
        for (size_t at : {size_t{0}, size / 2, size + 15}) {
          auto bad = expected;
          bad[at] ^= 0x10;
          EXPECT_FALSE(
              key->open(scratch.data(), bad.data(), bad.size(), nonce, aad.data(), aad_size))
              << "byte " << at;
        }
        // Empty associated data has no last byte to change, and back() on an empty vector is
        // undefined.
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
  // The length given to open() includes the 16-byte tag, so 15 bytes leave no valid plaintext
  // length.
  uint8_t tiny[15] = {};
  EXPECT_FALSE(probe->open(tiny, tiny, sizeof tiny, nonce, nullptr, 0)) << "shorter than a tag";
}

// Key updates derived in this process since `base`; each side derives the next keys once
// at the start and once per update.
uint64_t updates_since(uint64_t base) {
  // The counter covers the whole process, so earlier cases have raised it too; subtracting a
  // snapshot leaves what happened since.
  return detail::packet_protection::key_updates_derived() - base;
}
// Both ends live in this process: 2 derivations at the start and 2 for each of 3 updates make 8.
constexpr uint64_t kUpdatesWanted = 2 + 2 * 3;  // at least 3 updates

// One stream through an echo, checked byte for byte. The client writes 64 KiB pieces 20 ms
// apart until the connection has gone through kUpdatesWanted key derivations (ngtcp2 lets a
// key update follow the last one only three probe time-outs after it was confirmed), then
// finishes.
asio::awaitable<void> echo_across_updates(Endpoint &server, Endpoint &client, uint64_t base) {
  auto done = std::make_shared<bool>(false);
  // The lambda captures nothing and takes the endpoint as a parameter. Parameters live in the
  // coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement.
  co_await spawn(
      [](Endpoint ep) -> asio::awaitable<void> {
        auto c = co_await accept_one(ep);
        if (!c) co_return;
        auto bi = co_await c->accept_bi();
        if (!bi) co_return;
        std::vector<uint8_t> buf(64u << 10);
        for (;;) {
          auto n = co_await bi->recv.read(buf);
          // An empty result is an error and an empty inner value is the end of the stream; either
          // ends the echo.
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
  // 64 MiB is 1,024 whole pieces, so each write is a full 64 KiB and `written` stays exact. With
  // 20 ms between pieces the 10 s limit below allows about 500, so the data does not run out
  // first.
  constexpr size_t kPiece = 64u << 10, kMax = 64u << 20;
  const auto data = pattern(kMax, 11);
  auto written = std::make_shared<size_t>(0);
  auto wrote = std::make_shared<bool>(false);
  // Writing runs beside the read loop below. Were one coroutine to write everything before
  // reading, the echo could fill the flow-control windows and stall both directions.
  co_await spawn(
      [](SendStream &s, const std::vector<uint8_t> &data, std::shared_ptr<size_t> written,
         uint64_t base) -> asio::awaitable<void> {
        // If the updates never come, the writer still finishes the stream, so the test fails on
        // the derivation count and not on a time-out.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (*written < data.size() && updates_since(base) < kUpdatesWanted &&
               std::chrono::steady_clock::now() < until) {
          auto ok = co_await s.write_all(std::span(data).subspan(*written, kPiece));
          EXPECT_TRUE(ok) << ok.error();
          if (!ok) co_return;
          *written += kPiece;
          co_await sleep_for(20ms);
        }
        (void)co_await s.finish();
      }(bi->send, data, written, base),
      wrote);
  std::vector<uint8_t> back;
  std::vector<uint8_t> buf(64u << 10);
  for (;;) {
    auto n = co_await bi->recv.read(buf);
    CO_ASSERT(n, n.error());
    if (!*n) break;
    back.insert(back.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(**n));
    CO_ASSERT(back.size() <= kMax, "more came back than was sent");
  }
  // The end of the echo can arrive before the other two coroutines have ended. Waiting also keeps
  // `bi` and `data` alive for the writer, which holds references to both.
  CO_ASSERT(co_await eventually([&] { return *wrote && *done; }, 20s), "");
  // Without this, an empty echo of an empty stream would pass the two checks below.
  EXPECT_GT(*written, 0u);
  EXPECT_EQ(back.size(), *written);
  // The read loop keeps `back` within kMax bytes, so this comparison cannot run past the end of
  // `data`.
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin())) << "the echo differs";
}

TEST(PacketProtection, VectorisedAndGnuTlsEndsInteroperateAcrossKeyUpdates) {
  struct Case {
    bool server_fast, client_fast;
    uint64_t server_update, client_update;  // key update every this many packets sent
  };
  const Case cases[] = {
      {false, true, 0, 150},  // the vectorised side starts the updates
      {true, false, 0, 150},  // the GnuTLS side starts them
      {true, false, 150, 0},
      {true, true, 150, 150},  // both start them, crossing
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string("server ") + (k.server_fast ? "vectorised" : "GnuTLS") + ", client " +
                 (k.client_fast ? "vectorised" : "GnuTLS") + ", updates by " +
                 (k.client_update ? "client" : "") + (k.server_update ? " server" : ""));
    // Seeds 1 and 2 give the two ends different secret keys.
    auto so = loopback_options(1);
    so.fast_packet_protection = k.server_fast;
    so.key_update_packets = k.server_update;
    auto co = loopback_options(2);
    co.fast_packet_protection = k.client_fast;
    co.key_update_packets = k.client_update;
    Endpoint server = bind_or_fail(so), client = bind_or_fail(co);
    // Taken before the connection starts, so that the first 2 derivations count towards the 8
    // wanted.
    const uint64_t base = detail::packet_protection::key_updates_derived();
    // The limit leaves room for 10 s of writing and the wait of up to 20 s at the end.
    run(echo_across_updates(server, client, base), 40s);
    EXPECT_GE(updates_since(base), kUpdatesWanted) << "fewer than 3 key updates";
  }
}

}  // namespace
}  // namespace quelt::transport
