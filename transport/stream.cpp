#include "transport/stream.hpp"

#include <algorithm>

#include "transport/detail/handles.hpp"

namespace quelt::transport {

namespace {
using SendPtr = std::shared_ptr<detail::SendHandle>;
using RecvPtr = std::shared_ptr<detail::RecvHandle>;

Error no_stream() {
  return make_error("no stream");
}

// Larger writes are cut here: one call never takes more than the send buffer holds.
constexpr size_t kMaxWriteCopy = 16u << 20;

asio::awaitable<Result<size_t>> do_write(SendPtr h, detail::ConnectionCore::SharedBytes data,
                                         bool all) {
  co_return co_await h->conn->core->write(h->stream, std::move(data), all);
}
asio::awaitable<Status> do_finish(SendPtr h) {
  co_return h->conn->core->finish(h->stream);
}
asio::awaitable<Result<std::optional<uint64_t>>> do_stopped(SendPtr h,
                                                            std::chrono::milliseconds limit) {
  co_return co_await h->conn->core->stopped(h->stream, limit);
}
asio::awaitable<Result<std::optional<std::vector<uint8_t>>>> do_read(RecvPtr h, size_t max) {
  co_return co_await h->conn->core->read(h->stream, max);
}
}  // namespace

uint64_t SendStream::id() const {
  return h_ ? static_cast<uint64_t>(h_->stream->id) : 0;
}
uint64_t RecvStream::id() const {
  return h_ ? static_cast<uint64_t>(h_->stream->id) : 0;
}

// The caller's bytes are copied before the hop to the runner (see SendChunk).
asio::awaitable<Result<size_t>> SendStream::write(std::span<const uint8_t> data) {
  if (!h_) co_return no_stream();
  auto copy = std::make_shared<const std::vector<uint8_t>>(
      data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), kMaxWriteCopy)));
  co_return co_await h_->conn->runner->call(&do_write, h_, std::move(copy), false);
}

asio::awaitable<Status> SendStream::write_all(std::span<const uint8_t> data) {
  if (!h_) co_return no_stream();
  auto copy = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  auto r = co_await h_->conn->runner->call(&do_write, h_, std::move(copy), true);
  if (!r) co_return std::move(r).take_error();
  co_return Status{};
}

asio::awaitable<Status> SendStream::finish() {
  if (!h_) co_return no_stream();
  co_return co_await h_->conn->runner->call(&do_finish, h_);
}

asio::awaitable<Result<std::optional<uint64_t>>> SendStream::stopped(
    std::chrono::milliseconds limit) {
  if (!h_) co_return no_stream();
  co_return co_await h_->conn->runner->call(&do_stopped, h_, limit);
}

void SendStream::reset(uint64_t code) {
  if (!h_) return;
  h_->conn->runner->post([h = h_, code] { h->conn->core->reset(h->stream, code); });
}

// The runner hands back its own buffer, copied into `out` here, so it never writes into
// memory of a caller that may have gone away.
asio::awaitable<Result<std::optional<size_t>>> RecvStream::read(std::span<uint8_t> out) {
  if (!h_) co_return no_stream();
  auto r = co_await h_->conn->runner->call(&do_read, h_, out.size());
  if (!r) co_return std::move(r).take_error();
  if (!*r) co_return std::optional<size_t>();
  const auto &bytes = **r;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  co_return std::optional<size_t>(bytes.size());
}

void RecvStream::stop(uint64_t code) {
  if (!h_) return;
  h_->conn->runner->post([h = h_, code] { h->conn->core->stop(h->stream, code); });
}

}  // namespace quelt::transport
