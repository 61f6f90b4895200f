#include "transport/stream.hpp"

#include "transport/detail/handles.hpp"

namespace quelt::transport {

namespace {
using SendPtr = std::shared_ptr<detail::SendHandle>;
using RecvPtr = std::shared_ptr<detail::RecvHandle>;

Error no_stream() {
  return make_error("no stream");
}

asio::awaitable<Result<size_t>> do_write(SendPtr h, std::span<const uint8_t> data, bool all) {
  co_return co_await h->conn->core->write(h->stream, data, all);
}
asio::awaitable<Status> do_finish(SendPtr h) {
  co_return h->conn->core->finish(h->stream);
}
asio::awaitable<Result<std::optional<uint64_t>>> do_stopped(SendPtr h,
                                                            std::chrono::milliseconds limit) {
  co_return co_await h->conn->core->stopped(h->stream, limit);
}
asio::awaitable<Result<std::optional<size_t>>> do_read(RecvPtr h, std::span<uint8_t> out) {
  co_return co_await h->conn->core->read(h->stream, out);
}
}  // namespace

uint64_t SendStream::id() const {
  return h_ ? static_cast<uint64_t>(h_->stream->id) : 0;
}
uint64_t RecvStream::id() const {
  return h_ ? static_cast<uint64_t>(h_->stream->id) : 0;
}

asio::awaitable<Result<size_t>> SendStream::write(std::span<const uint8_t> data) {
  if (!h_) co_return no_stream();
  co_return co_await h_->conn->runner->call(&do_write, h_, data, false);
}

asio::awaitable<Status> SendStream::write_all(std::span<const uint8_t> data) {
  if (!h_) co_return no_stream();
  auto r = co_await h_->conn->runner->call(&do_write, h_, data, true);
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

asio::awaitable<Result<std::optional<size_t>>> RecvStream::read(std::span<uint8_t> out) {
  if (!h_) co_return no_stream();
  co_return co_await h_->conn->runner->call(&do_read, h_, out);
}

void RecvStream::stop(uint64_t code) {
  if (!h_) return;
  h_->conn->runner->post([h = h_, code] { h->conn->core->stop(h->stream, code); });
}

}  // namespace quelt::transport
