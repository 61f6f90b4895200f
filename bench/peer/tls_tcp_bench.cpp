/*
 * Measures TLS 1.3 over one loopback TCP connection with the same framing as the QUIC benchmark: a
 * 4-byte big-endian length, a body of kFrameBytes, and a one-byte answer per round. A server
 * thread reads and answers while the calling thread sends and keeps the clock. The listening
 * socket is ready before either side starts, and the client's shutdown is what ends the server's
 * read loop, so it has to come before the join. The result is the median rate in millions of bytes
 * per second, or 0 when no round completes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "benches.hpp"

namespace quelt::bench {

namespace {
// Advances by what the library reports as written until n is zero; an n of zero succeeds without a
// call.
bool write_all(SSL *ssl, const uint8_t *p, size_t n) {
  while (n > 0) {
    size_t w = 0;
    if (SSL_write_ex(ssl, p, n, &w) != 1) return false;
    p += w;
    n -= w;
  }
  return true;
}
// A single SSL_read_ex delivers at most one TLS record, up to 16384 bytes, so a large body needs
// many turns. A close by the peer also returns false, which is how the server loop ends.
bool read_all(SSL *ssl, uint8_t *p, size_t n) {
  while (n > 0) {
    size_t r = 0;
    if (SSL_read_ex(ssl, p, n, &r) != 1) return false;
    p += r;
    n -= r;
  }
  return true;
}

// A throw-away Ed25519 key and self-signed certificate for the server side.
bool make_identity(SSL_CTX *ctx) {
  EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  X509 *crt = X509_new();
  if (!key || !crt) return false;
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(crt, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(crt), 1);
  // Offsets are seconds from now: valid from an hour ago until an hour ahead.
  X509_gmtime_adj(X509_getm_notBefore(crt), -3600);
  X509_gmtime_adj(X509_getm_notAfter(crt), 3600);
  X509_set_pubkey(crt, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(crt), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("bench"), -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed. Both names and the public key
  // must be set before signing, since the signature covers them.
  X509_set_issuer_name(crt, X509_get_subject_name(crt));
  // Ed25519 hashes internally, so the digest argument has to be null.
  X509_sign(crt, key, nullptr);
  const bool ok = SSL_CTX_use_certificate(ctx, crt) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  // The context took its own references to both objects, so these can be released.
  X509_free(crt);
  EVP_PKEY_free(key);
  return ok;
}
}  // namespace

double run_tls_tcp(int rounds) {
  SSL_CTX *sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(sctx, TLS1_3_VERSION);
  SSL_CTX_set_min_proto_version(cctx, TLS1_3_VERSION);
  // The suite the QUIC endpoints negotiate, so that the ratio compares the transports and not
  // the ciphers (OpenSSL's own first choice would be AES-256-GCM).
  SSL_CTX_set_ciphersuites(sctx, "TLS_AES_128_GCM_SHA256");
  // Both sides get the same single suite, so there is nothing else to negotiate.
  SSL_CTX_set_ciphersuites(cctx, "TLS_AES_128_GCM_SHA256");
  if (!make_identity(sctx)) {
    std::fprintf(stderr, "TLS identity failed\n");
    return 0;
  }
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one; getsockname then writes it back into the
  // address that the client connects to.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
  ::listen(lfd, 1);

  // The socket already listens here, so a connect that comes before accept waits in the queue. The
  // lambda uses lfd and sctx by reference, so both must stay open until the join.
  std::thread server([&] {
    const int fd = ::accept(lfd, nullptr, nullptr);
    SSL *ssl = SSL_new(sctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::vector<uint8_t> body(kFrameBytes);
      uint8_t head[4];
      while (read_all(ssl, head, 4)) {
        const size_t n =
            size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
        // Checked before reading, so a body never overruns the buffer.
        if (n > body.size() || !read_all(ssl, body.data(), n)) break;
        const uint8_t ack = 1;
        if (!write_all(ssl, &ack, 1)) break;
      }
    }
    SSL_free(ssl);
    ::close(fd);
  });

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Turns off Nagle's algorithm on the client, so the short tail of a frame isn't held back until
  // earlier data is acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  SSL *ssl = SSL_new(cctx);
  SSL_set_fd(ssl, fd);
  std::vector<double> rates;
  if (SSL_connect(ssl) == 1) {
    std::vector<uint8_t> frame(kFrameBytes + 4, 0x5a);
    frame[0] = static_cast<uint8_t>(kFrameBytes >> 24);
    frame[1] = static_cast<uint8_t>(kFrameBytes >> 16);
    frame[2] = static_cast<uint8_t>(kFrameBytes >> 8);
    frame[3] = static_cast<uint8_t>(kFrameBytes);
    for (int r = 0; r < rounds; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      uint8_t ack = 0;
      // The answer comes only after the server has decrypted the full body, so a round covers both
      // ends. A failure ends the rounds but keeps the rates gathered so far.
      if (!write_all(ssl, frame.data(), frame.size()) || !read_all(ssl, &ack, 1)) break;
      const double sec =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      // Only the body counts, not the length prefix: 10,000,000 bytes in 0.1 s would be 100.
      rates.push_back(kFrameBytes / sec / 1e6);
    }
  }
  // Sends close_notify, after which the server's read of the next header fails and its thread can
  // finish.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(fd);
  server.join();
  ::close(lfd);
  SSL_CTX_free(sctx);
  SSL_CTX_free(cctx);
  return median(rates);
}

}  // namespace quelt::bench
