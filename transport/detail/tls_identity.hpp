// The endpoint's TLS identity: its Ed25519 key as a raw public key (RFC 7250) in GnuTLS
// credentials, shared by every connection of the endpoint.
#pragma once

#include <gnutls/gnutls.h>

#include <memory>

#include "base/result.hpp"
#include "transport/endpoint_id.hpp"

namespace quelt::transport::detail {

class TlsIdentity {
 public:
  static Result<std::shared_ptr<TlsIdentity>> create(const SecretKey &secret);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity &) = delete;
  TlsIdentity &operator=(const TlsIdentity &) = delete;

  const EndpointId &id() const { return id_; }
  gnutls_certificate_credentials_t credentials() const { return cred_; }

 private:
  TlsIdentity() = default;
  EndpointId id_;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// The Ed25519 key the peer presented in this session (raw public key or X.509), or an error.
Result<EndpointId> peer_key_of(gnutls_session_t session);

// Priority string: TLS 1.3 only, raw public keys on both sides, Ed25519 signatures only,
// TLS_AES_128_GCM_SHA256 preferred.
extern const char *const kTlsPriority;

}  // namespace quelt::transport::detail
