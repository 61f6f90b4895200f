/*
 * Encrypts and decrypts QUIC packets for ngtcp2, using AesGcmKey for AES-GCM where it can and
 * ngtcp2's GnuTLS helpers otherwise. An AesGcmKey travels inside an ordinary ngtcp2 AEAD context
 * as a pointer with its low bit set, and encrypt, decrypt and delete_aead_ctx test that bit to
 * choose the path per context. Keys arrive by two routes: the GnuTLS secret callback during the
 * handshake, and update_key afterwards. A connection using either route must delete its contexts
 * through delete_aead_ctx, since the GnuTLS helper would take the marked pointer for a cipher
 * handle.
 */
#include "transport/detail/packet_protection.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "transport/detail/aes_gcm.hpp"

namespace quelt::transport::detail::packet_protection {

namespace {

// Shared by all connections of the process. Relaxed order is enough because no other data is
// published through it.
std::atomic<uint64_t> updates_derived{0};

static_assert(alignof(AesGcmKey) >= 2, "the low bit of a key's address marks it");

// An address such as 0x1000 is stored as 0x1001. GnuTLS handles are aligned pointers, so their low
// bit is clear and the two kinds cannot be confused.
void *tag(AesGcmKey *k) {
  return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(k) | 1u);
}

// Gives the key with the mark removed, or null for a GnuTLS context. An empty handle also gives
// null and so takes the GnuTLS path.
const AesGcmKey *ours(const ngtcp2_crypto_aead_ctx *c) {
  const auto v = reinterpret_cast<uintptr_t>(c->native_handle);
  return (v & 1u) ? reinterpret_cast<const AesGcmKey *>(v & ~uintptr_t{1}) : nullptr;
}

// The AES-GCM key size of an AEAD that AesGcmKey serves; 0 for any other.
size_t aes_gcm_key_size(const ngtcp2_crypto_aead &aead) {
  // The handle holds the GnuTLS cipher number itself, cast to a pointer; it must not be
  // dereferenced.
  const auto alg =
      static_cast<gnutls_cipher_algorithm_t>(reinterpret_cast<intptr_t>(aead.native_handle));
  if (alg == GNUTLS_CIPHER_AES_128_GCM) return 16;
  if (alg == GNUTLS_CIPHER_AES_256_GCM) return 32;
  return 0;
}

// Replaces a GnuTLS AEAD context by one of ours for the same key; leaves it as it is where
// AesGcmKey is not available.
void take_over(ngtcp2_crypto_aead_ctx *ctx, const uint8_t *key, size_t key_size) {
  // The new key is made before the old context is freed, so a failure here leaves a context that
  // still works. After release() the context owns the key and delete_aead_ctx frees it.
  auto k = AesGcmKey::make(key, key_size);
  if (!k) return;
  ngtcp2_crypto_aead_ctx_free(ctx);
  ctx->native_handle = tag(k.release());
}

// Key material on the stack, wiped on each way out of the scope. sodium_memzero is used because a
// plain memset before the end of life may be optimised away.
struct Secrets {
  uint8_t key[32];
  uint8_t iv[32];
  uint8_t hp[32];
  ~Secrets() { sodium_memzero(this, sizeof *this); }
};

bool expand(uint8_t *dest, size_t size, const ngtcp2_crypto_md &md, const uint8_t *secret,
            size_t secretlen, const char *label) {
  return ngtcp2_crypto_hkdf_expand_label(dest, size, &md, secret, secretlen,
                                         reinterpret_cast<const uint8_t *>(label),
                                         std::strlen(label)) == 0;
}

// Derives the packet protection of one direction and level from its traffic secret and
// installs it, as ngtcp2's own helper does, but with an AEAD context of ours. Returns -1 on
// failure, 1 where this key is not ours to install (the caller hands it to ngtcp2's helper).
int install(ngtcp2_conn *conn, ngtcp2_crypto_level level, bool rx, const uint8_t *secret,
            size_t secretlen) {
  // Initial and early-data keys take the helper's route.
  if (level != NGTCP2_CRYPTO_LEVEL_HANDSHAKE && level != NGTCP2_CRYPTO_LEVEL_APPLICATION) return 1;
  // The labels below are QUIC v1's: a key of another version goes to ngtcp2's helper (0 means
  // not negotiated yet, which is v1 for these endpoints).
  const uint32_t version = ngtcp2_conn_get_negotiated_version(conn);
  if (version != 0 && version != NGTCP2_PROTO_VER_V1) return 1;
  const ngtcp2_crypto_ctx *ctx = ngtcp2_conn_get_crypto_ctx(conn);
  // The first secret can arrive before the connection knows its cipher suite. It is read from the
  // TLS session here, because the choice below depends on the AEAD.
  if (!ctx->aead.native_handle) {
    ngtcp2_crypto_ctx cctx;
    ngtcp2_crypto_ctx_tls(&cctx, ngtcp2_conn_get_tls_native_handle(conn));
    ngtcp2_conn_set_crypto_ctx(conn, &cctx);
    ctx = ngtcp2_conn_get_crypto_ctx(conn);
  }
  const size_t key_size = aes_gcm_key_size(ctx->aead);
  if (key_size == 0) return 1;
  const size_t iv_size = ngtcp2_crypto_packet_protection_ivlen(&ctx->aead);
  const auto hp_alg =
      static_cast<gnutls_cipher_algorithm_t>(reinterpret_cast<intptr_t>(ctx->hp.native_handle));
  const size_t hp_size = gnutls_cipher_get_key_size(hp_alg);
  Secrets s;
  // Checked before expand writes into the fixed arrays. AES-128-GCM, for example, needs 16 bytes
  // of key, 12 of IV and 16 of header protection key.
  if (iv_size > sizeof s.iv || hp_size == 0 || hp_size > sizeof s.hp) return 1;
  if (!expand(s.key, key_size, ctx->md, secret, secretlen, "quic key") ||
      !expand(s.iv, iv_size, ctx->md, secret, secretlen, "quic iv") ||
      !expand(s.hp, hp_size, ctx->md, secret, secretlen, "quic hp"))
    return -1;
  auto key = AesGcmKey::make(s.key, key_size);
  // Nothing has been installed yet, so the helper can still start over from the same secret.
  if (!key) return 1;
  // Header protection as ngtcp2's GnuTLS helpers expect it: a cipher handle of the hp cipher.
  gnutls_cipher_hd_t hd = nullptr;
  gnutls_datum_t hp_key{s.hp, static_cast<unsigned>(hp_size)};
  if (gnutls_cipher_init(&hd, hp_alg, &hp_key, nullptr) != 0) return -1;
  // get() rather than release(): until the install succeeds the unique_ptr still owns the key and
  // frees it on the error returns.
  ngtcp2_crypto_aead_ctx aead_ctx{tag(key.get())};
  ngtcp2_crypto_cipher_ctx hp_ctx{hd};
  int rv;
  // Application keys are installed together with their traffic secret, from which ngtcp2 later
  // derives the next key generation; handshake keys are not updated and need none.
  if (level == NGTCP2_CRYPTO_LEVEL_HANDSHAKE)
    rv = rx ? ngtcp2_conn_install_rx_handshake_key(conn, &aead_ctx, s.iv, iv_size, &hp_ctx)
            : ngtcp2_conn_install_tx_handshake_key(conn, &aead_ctx, s.iv, iv_size, &hp_ctx);
  else
    rv =
        rx ? ngtcp2_conn_install_rx_key(conn, secret, secretlen, &aead_ctx, s.iv, iv_size, &hp_ctx)
           : ngtcp2_conn_install_tx_key(conn, secret, secretlen, &aead_ctx, s.iv, iv_size, &hp_ctx);
  // A failed install takes over neither context, so the cipher handle is closed by hand.
  if (rv != 0) {
    gnutls_cipher_deinit(hd);
    return -1;
  }
  (void)key.release();  // the connection owns it now; delete_aead_ctx frees it
  return 0;
}

// Called by GnuTLS as the handshake yields secrets, for one direction or both. The session pointer
// must already be an ngtcp2_crypto_conn_ref, as it is the only way from the session to the
// connection. A nonzero return fails the handshake.
int on_secret(gnutls_session_t session, gnutls_record_encryption_level_t gtls_level,
              const void *rx_secret, const void *tx_secret, size_t secretlen) {
  auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(session));
  ngtcp2_conn *conn = ref->get_conn(ref);
  const ngtcp2_crypto_level level =
      ngtcp2_crypto_gnutls_from_gnutls_record_encryption_level(gtls_level);
  auto one = [&](const void *secret, bool rx) {
    // A null secret means this call brings nothing for that direction, which counts as success.
    if (!secret) return 0;
    const auto *s = static_cast<const uint8_t *>(secret);
    const int rv = install(conn, level, rx, s, secretlen);
    if (rv <= 0) return rv;
    // Reached when install returned 1. The null arguments are optional outputs for the derived
    // key, IV and header protection key, which are not needed here.
    return rx ? ngtcp2_crypto_derive_and_install_rx_key(conn, nullptr, nullptr, nullptr, level, s,
                                                        secretlen)
              : ngtcp2_crypto_derive_and_install_tx_key(conn, nullptr, nullptr, nullptr, level, s,
                                                        secretlen);
  };
  if (one(rx_secret, true) != 0 || one(tx_secret, false) != 0) return -1;
  return 0;
}

}  // namespace

// A session has one secret function, so this replaces an earlier one and a later setting replaces
// this. Call it after ngtcp2's session configuration, which sets its own, and before the handshake
// starts.
void use_fast_keys(gnutls_session_t session) {
  gnutls_handshake_set_secret_function(session, &on_secret);
}

int encrypt(uint8_t *dest, const ngtcp2_crypto_aead *aead, const ngtcp2_crypto_aead_ctx *aead_ctx,
            const uint8_t *plaintext, size_t plaintextlen, const uint8_t *nonce, size_t noncelen,
            const uint8_t *aad, size_t aadlen) {
  if (const AesGcmKey *k = ours(aead_ctx)) {
    // seal is not given the nonce length, so a different one must be stopped here.
    if (noncelen != AesGcmKey::kNonceSize) return NGTCP2_ERR_CALLBACK_FAILURE;
    k->seal(dest, plaintext, plaintextlen, nonce, aad, aadlen);
    return 0;
  }
  return ngtcp2_crypto_encrypt_cb(dest, aead, aead_ctx, plaintext, plaintextlen, nonce, noncelen,
                                  aad, aadlen);
}

namespace {

// A QUIC variable-length integer (RFC 9000, 16); false when it runs past `end`.
bool read_varint(const uint8_t *&p, const uint8_t *end, uint64_t &v) {
  if (p >= end) return false;
  // The top two bits of the first byte give the length: 1, 2, 4 or 8 bytes. For 0x41 0x02 they are
  // 01, so n is 2, the first byte leaves 1, and v becomes 1 * 256 + 2 = 258.
  const size_t n = size_t{1} << (*p >> 6);
  if (static_cast<size_t>(end - p) < n) return false;
  v = *p & 0x3f;
  for (size_t i = 1; i < n; ++i) v = (v << 8) | p[i];
  p += n;
  return true;
}

// On failure p may already stand past some of the integers, so the caller has to stop walking.
bool skip_varints(const uint8_t *&p, const uint8_t *end, int count) {
  uint64_t v;
  for (int i = 0; i < count; ++i)
    if (!read_varint(p, end, v)) return false;
  return true;
}

// Compares with what is left before moving p, so a huge length from the packet cannot carry the
// pointer past the end.
bool skip_bytes(const uint8_t *&p, const uint8_t *end, uint64_t n) {
  if (static_cast<uint64_t>(end - p) < n) return false;
  p += n;
  return true;
}

// Walks the frames of a packet payload (RFC 9000, 19) and zeroes each STREAM frame that
// starts at offset 0: zero bytes are PADDING frames. Stops at anything it does not know.
void blank_stream_starts(uint8_t *data, size_t len) {
  const uint8_t *p = data, *const end = data + len;
  while (p < end) {
    // Remembered before the type is read, because blanking has to cover the type byte too.
    uint8_t *const frame = data + (p - data);
    uint64_t type, n = 0;
    if (!read_varint(p, end, type)) return;
    bool ok = true;
    switch (type) {
      case 0x00:
      case 0x01:
      case 0x1e:
        break;  // PADDING, PING, HANDSHAKE_DONE
      case 0x02:
      case 0x03: {  // ACK: largest, delay, range count, first range, ranges, ECN
        uint64_t ranges = 0;
        ok = skip_varints(p, end, 2) && read_varint(p, end, ranges) && skip_varints(p, end, 1);
        // Each further range is a gap and a length. A count larger than the payload can hold ends
        // the loop at the first failed read.
        for (uint64_t i = 0; ok && i < ranges; ++i) ok = skip_varints(p, end, 2);
        if (ok && type == 0x03) ok = skip_varints(p, end, 3);
        break;
      }
      case 0x04:
        ok = skip_varints(p, end, 3);
        break;  // RESET_STREAM
      // STOP_SENDING, MAX_STREAM_DATA and STREAM_DATA_BLOCKED: a stream id and one value.
      case 0x05:
      case 0x11:
      case 0x15:
        ok = skip_varints(p, end, 2);
        break;
      // Connection-wide limits, their blocked counterparts and RETIRE_CONNECTION_ID carry a single
      // integer.
      case 0x10:
      case 0x12:
      case 0x13:
      case 0x14:
      case 0x16:
      case 0x17:
      case 0x19:
        ok = skip_varints(p, end, 1);
        break;
      case 0x06:  // CRYPTO: offset, length, data
        ok = skip_varints(p, end, 1) && read_varint(p, end, n) && skip_bytes(p, end, n);
        break;
      case 0x07:
        ok = read_varint(p, end, n) && skip_bytes(p, end, n);
        break;    // NEW_TOKEN
      case 0x18:  // NEW_CONNECTION_ID: sequence, retire prior to, id, reset token
        ok = skip_varints(p, end, 2) && p < end;
        if (ok) {
          // The id length is one plain byte, not a variable-length integer. An id of 8 bytes skips
          // 24, the reset token being 16.
          n = *p++;
          ok = skip_bytes(p, end, n + 16);
        }
        break;
      case 0x1a:
      case 0x1b:
        ok = skip_bytes(p, end, 8);
        break;  // PATH_CHALLENGE/RESPONSE
      case 0x1c:
      case 0x1d:  // CONNECTION_CLOSE: code, [frame type], reason
        ok = skip_varints(p, end, type == 0x1c ? 2 : 1) && read_varint(p, end, n) &&
             skip_bytes(p, end, n);
        break;
      default: {
        // STREAM frames are 0x08 to 0x0f; bit 0x04 says an offset is present and bit 0x02 a
        // length. Type 0x0a has a length but no offset, so its offset stays 0 and it is blanked.
        // Without a length the data runs to the end of the packet.
        if (type < 0x08 || type > 0x0f) return;
        uint64_t offset = 0;
        ok = skip_varints(p, end, 1) && (!(type & 0x04) || read_varint(p, end, offset));
        if (ok && (type & 0x02))
          ok = read_varint(p, end, n) && skip_bytes(p, end, n);
        else if (ok)
          p = end;
        // Overwriting in place keeps the payload size and the frames after it unchanged. A FIN
        // carried by the frame disappears with it.
        if (ok && offset == 0) std::memset(frame, 0, static_cast<size_t>(p - frame));
        break;
      }
    }
    if (!ok) return;
  }
}

}  // namespace

// Seals an altered copy, so ngtcp2 still counts the stream data as sent while the peer decrypts a
// valid packet with padding in its place. The buffer is per thread and keeps its capacity from
// packet to packet.
int encrypt_omitting_stream_starts(uint8_t *dest, const ngtcp2_crypto_aead *aead,
                                   const ngtcp2_crypto_aead_ctx *aead_ctx, const uint8_t *plaintext,
                                   size_t plaintextlen, const uint8_t *nonce, size_t noncelen,
                                   const uint8_t *aad, size_t aadlen) {
  thread_local std::vector<uint8_t> payload;
  payload.assign(plaintext, plaintext + plaintextlen);
  blank_stream_starts(payload.data(), payload.size());
  return encrypt(dest, aead, aead_ctx, payload.data(), payload.size(), nonce, noncelen, aad,
                 aadlen);
}

int decrypt(uint8_t *dest, const ngtcp2_crypto_aead *aead, const ngtcp2_crypto_aead_ctx *aead_ctx,
            const uint8_t *ciphertext, size_t ciphertextlen, const uint8_t *nonce, size_t noncelen,
            const uint8_t *aad, size_t aadlen) {
  if (const AesGcmKey *k = ours(aead_ctx)) {
    // NGTCP2_ERR_DECRYPT makes ngtcp2 discard the packet and keep the connection, unlike the
    // callback failure that encrypt returns.
    if (noncelen != AesGcmKey::kNonceSize) return NGTCP2_ERR_DECRYPT;
    return k->open(dest, ciphertext, ciphertextlen, nonce, aad, aadlen) ? 0 : NGTCP2_ERR_DECRYPT;
  }
  return ngtcp2_crypto_decrypt_cb(dest, aead, aead_ctx, ciphertext, ciphertextlen, nonce, noncelen,
                                  aad, aadlen);
}

uint64_t key_updates_derived() {
  return updates_derived.load(std::memory_order_relaxed);
}

// Derives the next secrets, IVs and GnuTLS contexts through ngtcp2, then swaps the contexts for
// AesGcmKey ones if fast is set. The raw keys land in rx and tx only for that swap. Header
// protection keys stay the same across updates, so none are made.
int update_key(bool fast, ngtcp2_conn *conn, uint8_t *rx_secret, uint8_t *tx_secret,
               ngtcp2_crypto_aead_ctx *rx_aead_ctx, uint8_t *rx_iv,
               ngtcp2_crypto_aead_ctx *tx_aead_ctx, uint8_t *tx_iv,
               const uint8_t *current_rx_secret, const uint8_t *current_tx_secret,
               size_t secretlen) {
  Secrets rx, tx;
  if (ngtcp2_crypto_update_key(conn, rx_secret, tx_secret, rx_aead_ctx, rx.key, rx_iv, tx_aead_ctx,
                               tx.key, tx_iv, current_rx_secret, current_tx_secret, secretlen) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  updates_derived.fetch_add(1, std::memory_order_relaxed);
  // The two directions are swapped independently. If one swap fails, that direction keeps its
  // GnuTLS context and still works, since the path is chosen per context.
  if (const size_t n = aes_gcm_key_size(ngtcp2_conn_get_crypto_ctx(conn)->aead); fast && n > 0) {
    take_over(rx_aead_ctx, rx.key, n);
    take_over(tx_aead_ctx, tx.key, n);
  }
  return 0;
}

void delete_aead_ctx(ngtcp2_conn *conn, ngtcp2_crypto_aead_ctx *aead_ctx, void *user_data) {
  if (const AesGcmKey *k = ours(aead_ctx)) {
    delete k;
    // Clears the handle so that no marked address of a freed key remains in the context.
    aead_ctx->native_handle = nullptr;
    return;
  }
  ngtcp2_crypto_delete_crypto_aead_ctx_cb(conn, aead_ctx, user_data);
}

}  // namespace quelt::transport::detail::packet_protection
