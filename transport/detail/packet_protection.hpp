// QUIC packet protection of a connection: the handshake and 1-RTT keys are derived and
// installed here, and sealed and opened through AesGcmKey where the negotiated AEAD is
// AES-GCM and the CPU allows it. Every other key (Initial, 0-RTT, Retry, other AEADs) stays
// with ngtcp2's GnuTLS helpers, as do header protection and the derivation of updated keys.
//
// An AEAD context of ours is told apart from a GnuTLS one by the low bit of its handle:
// GnuTLS handles are heap pointers, always aligned.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

namespace quelt::transport::detail::packet_protection {

// Call after ngtcp2_crypto_gnutls_configure_{client,server}_session: takes over the secret
// hook that installs the keys GnuTLS hands out during the handshake.
void use_fast_keys(gnutls_session_t session);

// Packet keys derived for key updates in this process so far (ngtcp2 derives the next
// generation ahead of its use); tests read it to see that updates took place.
uint64_t key_updates_derived();

// The ngtcp2 callbacks that go with it; each serves GnuTLS contexts as ngtcp2's own does.
int encrypt(uint8_t *dest, const ngtcp2_crypto_aead *aead, const ngtcp2_crypto_aead_ctx *aead_ctx,
            const uint8_t *plaintext, size_t plaintextlen, const uint8_t *nonce, size_t noncelen,
            const uint8_t *aad, size_t aadlen);
// Tests only: `encrypt` after turning each STREAM frame that starts at offset 0 into PADDING,
// so the receiver gets every byte of a stream but its first ones (and acknowledges the packet).
int encrypt_omitting_stream_starts(uint8_t *dest, const ngtcp2_crypto_aead *aead,
                                   const ngtcp2_crypto_aead_ctx *aead_ctx, const uint8_t *plaintext,
                                   size_t plaintextlen, const uint8_t *nonce, size_t noncelen,
                                   const uint8_t *aad, size_t aadlen);
int decrypt(uint8_t *dest, const ngtcp2_crypto_aead *aead, const ngtcp2_crypto_aead_ctx *aead_ctx,
            const uint8_t *ciphertext, size_t ciphertextlen, const uint8_t *nonce, size_t noncelen,
            const uint8_t *aad, size_t aadlen);
// `fast` tells whether the connection seals its packets through AesGcmKey.
int update_key(bool fast, ngtcp2_conn *conn, uint8_t *rx_secret, uint8_t *tx_secret,
               ngtcp2_crypto_aead_ctx *rx_aead_ctx, uint8_t *rx_iv,
               ngtcp2_crypto_aead_ctx *tx_aead_ctx, uint8_t *tx_iv,
               const uint8_t *current_rx_secret, const uint8_t *current_tx_secret,
               size_t secretlen);
void delete_aead_ctx(ngtcp2_conn *conn, ngtcp2_crypto_aead_ctx *aead_ctx, void *user_data);

}  // namespace quelt::transport::detail::packet_protection
