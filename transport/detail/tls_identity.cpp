/*
 * Turns an Ed25519 key pair into GnuTLS credentials holding a raw public key, and reads the peer's
 * key out of a session. create() builds the private key, the public key and the certificate in
 * turn, and its error paths free the GnuTLS objects that earlier steps made. peer_key_of() needs a
 * session whose handshake has brought the peer's certificate; it answers the key itself and leaves
 * the comparison with an expected identity to the caller.
 */
#include "transport/detail/tls_identity.hpp"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <cstring>

namespace quelt::transport::detail {

// AES-128-GCM first: the suite every QUIC implementation supports, and with 10 AES rounds
// instead of 14 the cheapest per packet; the other suites stay on offer in GnuTLS's order.
const char *const kTlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CTYPE-ALL:+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:"
    "-SIGN-ALL:+SIGN-EDDSA-ED25519:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:%DISABLE_TLS13_COMPAT_MODE";

namespace {
Error tls_error(const char *what, int rv) {
  return make_error(std::string("TLS identity: ") + what + ": " + gnutls_strerror(rv));
}
}  // namespace

Result<std::shared_ptr<TlsIdentity>> TlsIdentity::create(const SecretKey &secret) {
  std::shared_ptr<TlsIdentity> t(new TlsIdentity());
  t->id_ = secret.public_key();
  // Once this is allocated, an early return drops t and its destructor frees the credentials, so
  // the error paths below release just the key and certificate objects.
  int rv = gnutls_certificate_allocate_credentials(&t->cred_);
  if (rv < 0) return tls_error("credentials", rv);
  auto pub_bytes = t->id_.bytes();
  auto sec_bytes = secret.bytes();
  // The datums borrow pub_bytes and sec_bytes, and x is read again for the public key.
  gnutls_datum_t x{pub_bytes.data(), kKeyLength}, k{sec_bytes.data(), kKeyLength};

  gnutls_privkey_t priv = nullptr;
  gnutls_pubkey_t pub = nullptr;
  if ((rv = gnutls_privkey_init(&priv)) < 0) return tls_error("private key", rv);
  rv = gnutls_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  std::memset(sec_bytes.data(), 0, sec_bytes.size());
  if (rv < 0) {
    gnutls_privkey_deinit(priv);
    return tls_error("private key import", rv);
  }
  if ((rv = gnutls_pubkey_init(&pub)) < 0 ||
      (rv = gnutls_pubkey_import_ecc_raw(pub, GNUTLS_ECC_CURVE_ED25519, &x, nullptr)) < 0) {
    if (pub) gnutls_pubkey_deinit(pub);
    gnutls_privkey_deinit(priv);
    return tls_error("public key import", rv);
  }
  gnutls_pcert_st pcert;
  // On success pcert takes over pub, so the failure path after it frees pcert and priv but not pub
  // separately.
  if ((rv = gnutls_pcert_import_rawpk(&pcert, pub, 0)) < 0) {
    gnutls_pubkey_deinit(pub);
    gnutls_privkey_deinit(priv);
    return tls_error("raw public key", rv);
  }
  // The credentials take ownership of the certificate contents and the private key.
  if ((rv = gnutls_certificate_set_key(t->cred_, nullptr, 0, &pcert, 1, priv)) < 0) {
    gnutls_pcert_deinit(&pcert);
    gnutls_privkey_deinit(priv);
    return tls_error("set key", rv);
  }
  return t;
}

TlsIdentity::~TlsIdentity() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

Result<EndpointId> peer_key_of(gnutls_session_t session) {
  unsigned n = 0;
  const gnutls_datum_t *certs = gnutls_certificate_get_peers(session, &n);
  if (!certs || n == 0) return make_error("peer presented no key");
  const auto type = gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS);
  gnutls_pcert_st pc;
  // Stays negative for a certificate type other than the two below, which then fails as
  // unreadable.
  int rv = -1;
  if (type == GNUTLS_CRT_RAWPK)
    rv = gnutls_pcert_import_rawpk_raw(&pc, &certs[0], GNUTLS_X509_FMT_DER, 0, 0);
  else if (type == GNUTLS_CRT_X509)
    rv = gnutls_pcert_import_x509_raw(&pc, &certs[0], GNUTLS_X509_FMT_DER, 0);
  if (rv < 0) return make_error("cannot read the peer's key");
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
  gnutls_datum_t x{};
  // An Ed25519 point is its x part alone, so y is not asked for. The export allocates x, which
  // outlives pc and is freed on both paths below.
  rv = gnutls_pubkey_export_ecc_raw2(pc.pubkey, &curve, &x, nullptr, 0);
  gnutls_pcert_deinit(&pc);
  if (rv < 0 || curve != GNUTLS_ECC_CURVE_ED25519 || x.size != kKeyLength) {
    if (x.data) gnutls_free(x.data);
    return make_error("peer key is not Ed25519");
  }
  auto id = EndpointId::from_bytes(std::span<const uint8_t>(x.data, x.size));
  gnutls_free(x.data);
  if (!id.ok()) return make_error("peer key is not a valid Ed25519 key");
  return id;
}

}  // namespace quelt::transport::detail
