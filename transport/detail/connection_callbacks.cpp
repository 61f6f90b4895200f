// The ngtcp2 and GnuTLS hooks of a connection. Each casts its user data to the connection
// (or the stream), calls one member and maps the answer to the library's error code; what
// happens lives in the members.
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "transport/detail/connection_core.hpp"
#include "transport/detail/connection_shared.hpp"
#include "transport/detail/endpoint_core.hpp"
#include "transport/detail/packet_protection.hpp"

namespace quelt::transport::detail {

// Adapters from the C callback signatures to ConnectionCore's private members, which they reach as
// a friend. ngtcp2 runs them from inside its own calls, such as ngtcp2_conn_read_pkt in on_packet,
// so a member that wants to write a close from here must put it off. Only handshake_completed and
// update_key can report a failure.
struct Callbacks {
  // `ud` is the raw `this` that make_conn gives to ngtcp2; it stays valid because the destructor
  // deletes conn_ first.
  static ConnectionCore *self(void *ud) { return static_cast<ConnectionCore *>(ud); }
  static StreamState *stream(void *sud) { return static_cast<StreamState *>(sud); }

  // A failure makes ngtcp2_conn_read_pkt return an error, which on_packet hands to fail().
  static int handshake_completed(ngtcp2_conn *, void *ud) {
    return self(ud)->on_handshake_completed() ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
  }

  static int update_key(ngtcp2_conn *conn, uint8_t *rx_secret, uint8_t *tx_secret,
                        ngtcp2_crypto_aead_ctx *rx_aead_ctx, uint8_t *rx_iv,
                        ngtcp2_crypto_aead_ctx *tx_aead_ctx, uint8_t *tx_iv,
                        const uint8_t *current_rx_secret, const uint8_t *current_tx_secret,
                        size_t secretlen, void *ud) {
    // The same option makes setup_tls call use_fast_keys, so the first keys and the updated ones
    // follow one choice.
    return packet_protection::update_key(self(ud)->ep_->options().fast_packet_protection, conn,
                                         rx_secret, tx_secret, rx_aead_ctx, rx_iv, tx_aead_ctx,
                                         tx_iv, current_rx_secret, current_tx_secret, secretlen);
  }

  static int handshake_confirmed(ngtcp2_conn *, void *ud) {
    self(ud)->on_handshake_confirmed();
    return 0;
  }

  static int recv_stream_data(ngtcp2_conn *, uint32_t flags, int64_t sid, uint64_t,
                              const uint8_t *d, size_t n, void *ud, void *sud) {
    // The offset is dropped because ngtcp2 delivers stream bytes in order and without gaps. `n`
    // may be 0 when only the end of the stream arrives.
    self(ud)->on_stream_data(sid, stream(sud), d, n, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    return 0;
  }

  static int acked(ngtcp2_conn *, int64_t, uint64_t off, uint64_t n, void *ud, void *sud) {
    // The acknowledged range is [off, off + n); without stream state there is nothing to release.
    if (auto *s = stream(sud)) self(ud)->on_stream_acked(*s, off, n);
    return 0;
  }

  static int stream_open(ngtcp2_conn *, int64_t sid, void *ud) {
    self(ud)->on_stream_open(sid);
    return 0;
  }

  static int stream_close(ngtcp2_conn *, uint32_t flags, int64_t sid, uint64_t code, void *ud,
                          void *sud) {
    // `code` has a meaning only when the flag is set, so both go on together.
    self(ud)->on_stream_close(sid, stream(sud),
                              (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0, code);
    return 0;
  }

  static int stream_reset(ngtcp2_conn *, int64_t, uint64_t, uint64_t code, void *ud, void *sud) {
    if (auto *s = stream(sud)) self(ud)->on_stream_reset(*s, code);
    return 0;
  }

  static int extend_streams(ngtcp2_conn *, uint64_t, void *ud) {
    // The new limit is not passed on: waiters wake and look at the connection again.
    self(ud)->signal_->notify();
    return 0;
  }

  static int extend_stream_data(ngtcp2_conn *, int64_t, uint64_t, void *ud, void *sud) {
    self(ud)->on_stream_credit(stream(sud));
    return 0;
  }

  static void rand(uint8_t *dest, size_t len, const ngtcp2_rand_ctx *) { random_bytes(dest, len); }

  static int new_cid(ngtcp2_conn *, ngtcp2_cid *cid, uint8_t *token, size_t cidlen, void *ud) {
    // The id is mapped at the endpoint before ngtcp2 can send it, so packets that use it find this
    // connection.
    self(ud)->issue_cid(*cid, token, cidlen);
    return 0;
  }

  static int remove_cid(ngtcp2_conn *, const ngtcp2_cid *cid, void *ud) {
    self(ud)->retire_cid(*cid);
    return 0;
  }

  static int path_validation(ngtcp2_conn *, uint32_t, const ngtcp2_path *,
                             ngtcp2_path_validation_result, void *ud) {
    // The validation result is not needed: check_path compares ngtcp2's current path with the last
    // one reported, and an unchanged path does nothing.
    self(ud)->check_path();
    return 0;
  }
};

ngtcp2_conn *ConnectionCore::conn_of(ngtcp2_crypto_conn_ref *ref) {
  return static_cast<ConnectionCore *>(ref->user_data)->conn_;
}

// GnuTLS calls this once the peer's key is known; the handshake continues only with 0.
int ConnectionCore::verify_peer(gnutls_session_t s) {
  // The session pointer is &ref_, not the connection, because ngtcp2's GnuTLS helper reads the
  // same pointer and expects a conn_ref there.
  auto *ref = static_cast<ngtcp2_crypto_conn_ref *>(gnutls_session_get_ptr(s));
  return static_cast<ConnectionCore *>(ref->user_data)->accept_peer_key(s)
             ? 0
             : GNUTLS_E_CERTIFICATE_ERROR;
}

ngtcp2_callbacks ConnectionCore::callbacks(bool server, bool omit_stream_starts) {
  // Zeroed first, so hooks not set below stay null, which ngtcp2 takes as absent.
  ngtcp2_callbacks cb{};
  // The client starts the handshake and may be sent a Retry; the server derives its first keys
  // from the client's Initial.
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = omit_stream_starts ? packet_protection::encrypt_omitting_stream_starts
                                  : packet_protection::encrypt;
  // Encryption, decryption, key update and deletion of AEAD contexts all go through
  // packet_protection, so they agree on what a context holds. Header masks and their cipher
  // contexts stay with ngtcp2's helper.
  cb.decrypt = packet_protection::decrypt;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = Callbacks::update_key;
  cb.delete_crypto_aead_ctx = packet_protection::delete_aead_ctx;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.handshake_completed = Callbacks::handshake_completed;
  cb.handshake_confirmed = Callbacks::handshake_confirmed;
  cb.recv_stream_data = Callbacks::recv_stream_data;
  cb.acked_stream_data_offset = Callbacks::acked;
  cb.stream_open = Callbacks::stream_open;
  cb.stream_close = Callbacks::stream_close;
  cb.stream_reset = Callbacks::stream_reset;
  // Only the bidirectional limit is watched; make_conn allows the peer no unidirectional streams.
  cb.extend_max_local_streams_bidi = Callbacks::extend_streams;
  cb.extend_max_stream_data = Callbacks::extend_stream_data;
  cb.rand = Callbacks::rand;
  cb.get_new_connection_id = Callbacks::new_cid;
  cb.remove_connection_id = Callbacks::remove_cid;
  cb.path_validation = Callbacks::path_validation;
  return cb;
}

}  // namespace quelt::transport::detail
