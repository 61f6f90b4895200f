/*
 * Runs OpenSSL's client side on a memory buffer pair and moves the records between that pair and
 * an inner byte stream. An OpenSSL call that cannot go on reports what it wants; the calling loop
 * then flushes outgoing records, feeds incoming ones where needed, and repeats the call. The
 * handshake has to succeed before a caller gets the stream. Reads and writes share the SSL object
 * and the pair, so one lock orders sending to the inner stream and another orders reading from it.
 * The error queue is cleared before the SSL calls whose result is examined, since SSL_get_error
 * also looks at that queue.
 */
#include "net/tls_stream.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quelt::net {

namespace {

// Capacity of each direction of the pair. A feed reads at most kFeedChunk, and less when the pair
// has less room.
constexpr std::size_t kPairBuffer = 64 * 1024;
constexpr std::size_t kFeedChunk = 16 * 1024;

// Takes bare addresses only: "::1" is a literal, "[::1]" is not.
bool is_ip_literal(const std::string &host) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool valid_dns_name(std::string_view name) {
  // One trailing dot, the mark of a fully qualified name, does not count towards the 253
  // characters.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      // A dot closes a label: "a..b" fails at the second dot with label 0, and "a-.b" fails on the
      // hyphen before the dot.
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
      // The count rises last, so the 64th character of a label is the one refused.
      if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
    }
    previous = c;
  }
  // The loop checks for a closing hyphen only at a dot; this covers the last label, as in "ab-".
  return previous != '-';
}

std::string openssl_error(std::string fallback) {
  // Takes the newest queued error and empties the queue, so a later call does not report it again.
  // The fallback serves failures that queued nothing.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char *reason = ERR_reason_error_string(code);
  if (reason == nullptr) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
  }
  return reason;
}

}  // namespace

Result<TlsContext> make_tls_client_context() {
  ERR_clear_error();
  TlsContext ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return make_error(openssl_error("cannot make a TLS context"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  // Partial writes let SSL_write_ex return after a record, so write_all can flush before the pair
  // fills up. The second mode lets a repeated write pass the same data from another address.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // On a client this makes the handshake fail when the server's certificate does not verify.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
    return make_error(openssl_error("cannot load the system's trusted certificates"));
  return ctx;
}

bool usable_tls_server_name(const std::string &host) {
  return is_ip_literal(host) || valid_dns_name(host);
}

TlsStream::TlsStream(TlsContext context, std::shared_ptr<ByteStream> inner)
    : context_(std::move(context)), inner_(std::move(inner)) {}

TlsStream::~TlsStream() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees OpenSSL's end of the pair
  if (network_ != nullptr) BIO_free(network_);
}

Status TlsStream::setup(const std::string &host) {
  ERR_clear_error();
  ssl_ = SSL_new(context_.get());
  if (ssl_ == nullptr) return make_error(openssl_error("cannot start TLS"));
  BIO *internal = nullptr;
  if (BIO_new_bio_pair(&internal, kPairBuffer, &network_, kPairBuffer) != 1)
    return make_error(openssl_error("cannot start TLS"));
  // The SSL object now owns the internal end, used for both reading and writing. That is why the
  // destructor frees only network_ besides the SSL.
  SSL_set_bio(ssl_, internal, internal);
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1)
      return make_error(openssl_error("cannot check the server's address"));
  } else {
    if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1 || SSL_set1_host(ssl_, host.c_str()) != 1)
      return make_error(openssl_error("cannot check the server's name"));
  }
  SSL_set_connect_state(ssl_);
  return Status();
}

std::string TlsStream::error_text(int ret) {
  // Must come before the queue is cleared below, because SSL_get_error reads it.
  const int kind = SSL_get_error(ssl_, ret);
  const long verify = SSL_get_verify_result(ssl_);
  // A failed certificate check goes first, since its own text says more than the general error in
  // the queue.
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return std::string("invalid peer certificate: ") + X509_verify_cert_error_string(verify);
  }
  // Once the inner stream has ended, a protocol error is most likely the cut itself, so the
  // fallback says so; a queued reason still wins.
  if (kind == SSL_ERROR_SYSCALL || (kind == SSL_ERROR_SSL && inner_ended_))
    return openssl_error("unexpected end of stream");
  return openssl_error("TLS error");
}

asio::awaitable<Result<std::unique_ptr<TlsStream>>> TlsStream::handshake(
    TlsContext context, std::string host, std::shared_ptr<ByteStream> inner) {
  // A bad name is refused before any byte goes to the server.
  if (!usable_tls_server_name(host)) co_return make_error("invalid dns name");
  std::unique_ptr<TlsStream> tls(new TlsStream(std::move(context), std::move(inner)));
  QUELT_CO_CHECK(tls->setup(host));
  if (auto done = co_await tls->run_handshake(); !done.ok()) {
    tls->abort();
    co_return std::move(done).take_error();
  }
  co_return std::move(tls);
}

asio::awaitable<Status> TlsStream::run_handshake() {
  for (;;) {
    ERR_clear_error();
    const int ret = SSL_do_handshake(ssl_);
    // The client's last handshake message may still lie in the pair; unsent, it would leave the
    // server waiting.
    if (ret == 1) co_return co_await flush_records();
    const int kind = SSL_get_error(ssl_, ret);
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
      // The text is taken before the flush, which suspends and may let other code change the error
      // queue.
      std::string text = error_text(ret);
      (void)co_await flush_records();  // the alert that says why, when there is one
      co_return make_error(std::move(text));
    }
    // Flushing comes before reading: the server answers only what it has received, so waiting
    // first would leave both sides waiting.
    QUELT_CO_CHECK(co_await flush_records());
    if (kind == SSL_ERROR_WANT_READ) {
      // After the end feed_records returns at once, so without this check the loop could spin.
      if (inner_ended_)
        co_return make_error("the server ended the connection during the handshake");
      QUELT_CO_CHECK(co_await feed_records());
    }
  }
}

asio::awaitable<Status> TlsStream::flush_records() {
  // Held across the inner write, so that records flushed by a reader and by a writer leave whole
  // and in the order they were made.
  auto guard = co_await send_lock_.lock();
  std::vector<std::uint8_t> buffer;
  // Looks again after each write, because more records may have been made while it was suspended.
  for (;;) {
    const std::size_t pending = BIO_ctrl_pending(network_);
    if (pending == 0) co_return Status();
    buffer.resize(pending);
    const int n = BIO_read(network_, buffer.data(), static_cast<int>(pending));
    if (n <= 0) co_return Status();
    if (auto sent =
            co_await inner_->write_all(ByteView(buffer.data(), static_cast<std::size_t>(n)));
        !sent.ok())
      co_return sent;
  }
}

asio::awaitable<Status> TlsStream::feed_records() {
  auto guard = co_await feed_lock_.lock();
  // A caller that waited for the lock while another met the end returns here without reading
  // again.
  if (inner_ended_) co_return Status();
  // Reads no more than the pair can take: with 60 KiB of 64 unread, room is 4 KiB, not 16. The
  // lock keeps other feeders out during the read, so the BIO_write below takes all the bytes.
  const std::size_t room = std::min(kFeedChunk, BIO_ctrl_get_write_guarantee(network_));
  if (room == 0) co_return make_error("TLS input buffer full");
  std::array<std::uint8_t, kFeedChunk> buffer;
  auto got = co_await inner_->read_some(std::span(buffer.data(), room));
  if (!got.ok()) co_return make_error(got.error());
  if (*got == 0) {
    inner_ended_ = true;
    // OpenSSL still reads what is buffered, and then sees the end of the stream.
    BIO_shutdown_wr(network_);
    co_return Status();
  }
  BIO_write(network_, buffer.data(), static_cast<int>(*got));
  co_return Status();
}

asio::awaitable<Result<std::size_t>> TlsStream::read_some(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) co_return std::size_t{0};
  for (;;) {
    ERR_clear_error();
    std::size_t n = 0;
    const int ret = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &n);
    if (ret == 1) {
      // Reading can itself produce records, such as the answer to a key update. A failed send is
      // ignored here so that the data already decrypted still reaches the caller.
      if (BIO_ctrl_pending(network_) > 0) (void)co_await flush_records();
      co_return n;
    }
    const int kind = SSL_get_error(ssl_, ret);
    // Only the peer's closing alert counts as the end of the data; an inner stream that stops
    // without one comes out as an error.
    if (kind == SSL_ERROR_ZERO_RETURN) co_return std::size_t{0};
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE)
      co_return make_error(error_text(ret));
    if (BIO_ctrl_pending(network_) > 0) {
      if (auto sent = co_await flush_records(); !sent.ok()) co_return make_error(sent.error());
    }
    if (kind == SSL_ERROR_WANT_READ) {
      if (auto fed = co_await feed_records(); !fed.ok()) co_return make_error(fed.error());
    }
  }
}

asio::awaitable<Status> TlsStream::write_all(ByteView data) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    ERR_clear_error();
    std::size_t written = 0;
    const int ret = SSL_write_ex(ssl_, data.data() + offset, data.size() - offset, &written);
    if (ret == 1) {
      // A call may take only part of the data: 40,000 bytes go out as records of 16,384, 16,384
      // and 7,232, each flushed before the next.
      offset += written;
      QUELT_CO_CHECK(co_await flush_records());
      continue;
    }
    const int kind = SSL_get_error(ssl_, ret);
    if (kind == SSL_ERROR_WANT_WRITE) {
      // The pair is full; flushing makes room, and the same bytes are offered again because offset
      // has not moved.
      QUELT_CO_CHECK(co_await flush_records());
    } else if (kind == SSL_ERROR_WANT_READ) {
      QUELT_CO_CHECK(co_await feed_records());
    } else {
      co_return make_error(error_text(ret));
    }
  }
  co_return Status();
}

asio::awaitable<Status> TlsStream::flush() {
  QUELT_CO_CHECK(co_await flush_records());
  co_return co_await inner_->flush();
}

asio::awaitable<Status> TlsStream::shutdown_send() {
  ERR_clear_error();
  SSL_shutdown(ssl_);  // queues the closing alert; the peer's answer is not awaited
  // The result of SSL_shutdown is ignored, so errors it queued are dropped here. The alert has to
  // be flushed before the inner stream closes its sending side.
  ERR_clear_error();
  QUELT_CO_CHECK(co_await flush_records());
  co_return co_await inner_->shutdown_send();
}

}  // namespace quelt::net
