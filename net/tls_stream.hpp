// TLS over any ByteStream, with OpenSSL working on memory buffers: the records it makes are
// written to the inner stream and the bytes read from the inner stream are fed to it, so a TLS
// layer can wrap a plain connection or another TLS layer (STARTTLS inside TLS).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/async/mutex.hpp"
#include "net/byte_stream.hpp"

namespace quelt::net {

using TlsContext = std::shared_ptr<SSL_CTX>;

// The client configuration shared by every TLS connection of the sockets: TLS 1.3 and 1.2,
// server certificates checked against the system's trusted roots (OpenSSL's default paths),
// no client certificate, no ALPN, no renegotiation. Fails with OpenSSL's text.
Result<TlsContext> make_tls_client_context();

// Whether `host` can name a TLS server: an IPv4 or IPv6 address literal, or a valid DNS name.
bool usable_tls_server_name(const std::string &host);

class TlsStream : public ByteStream {
 public:
  ~TlsStream() override;

  // Runs the client handshake over `inner` (which it takes over) for `host`: a name is sent as
  // SNI and checked against the certificate; an address literal is checked against the
  // certificate's IP entries and sends no SNI. Fails with OpenSSL's text of the failure
  // ("invalid dns name" for a host that is neither). Runs on the inner stream's executor.
  static asio::awaitable<Result<std::unique_ptr<TlsStream>>> handshake(
      TlsContext context, std::string host, std::shared_ptr<ByteStream> inner);

  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<Status> write_all(ByteView data) override;
  asio::awaitable<Status> flush() override;
  asio::awaitable<Status> shutdown_send() override;
  void abort() override { inner_->abort(); }

 private:
  TlsStream(TlsContext context, std::shared_ptr<ByteStream> inner);
  Status setup(const std::string &host);
  asio::awaitable<Status> run_handshake();
  // Sends the records OpenSSL has made.
  asio::awaitable<Status> flush_records();
  // Reads once from the inner stream and hands the bytes to OpenSSL (end of stream included).
  asio::awaitable<Status> feed_records();
  std::string error_text(int ret);

  TlsContext context_;
  std::shared_ptr<ByteStream> inner_;
  SSL *ssl_ = nullptr;
  BIO *network_ = nullptr;  // our end of the buffer pair; OpenSSL holds the other
  async::Mutex send_lock_;
  async::Mutex feed_lock_;
  bool inner_ended_ = false;
};

}  // namespace quelt::net
