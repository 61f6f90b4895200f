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
// What write_all hands over at a time.
constexpr size_t kWritePiece = 1u << 20;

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
asio::awaitable<Result<std::optional<size_t>>> do_read(RecvPtr h,
                                                       std::shared_ptr<detail::ReadTarget> target) {
  co_return co_await h->conn->core->read(h->stream, std::move(target));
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

// A large buffer is copied and handed over piece by piece: the copy of one piece overlaps
// with the sending of those before it, and the pieces' buffers come back to the connection's
// pool once sent and acknowledged, rather than being mapped (and faulted in) afresh.
asio::awaitable<Status> SendStream::write_all(std::span<const uint8_t> data) {
  co_return co_await write_all({}, data);
}

asio::awaitable<Status> SendStream::write_all(std::span<const uint8_t> head,
                                              std::span<const uint8_t> data) {
  if (!h_) co_return no_stream();
  const size_t total = head.size() + data.size();
  size_t done = 0;
  do {
    const size_t n = std::min(total - done, kWritePiece);
    // The piece [done, done + n) of head and data laid end to end.
    const size_t h0 = std::min(done, head.size()), from_head = std::min(done + n, head.size()) - h0;
    const size_t d0 = done + from_head - std::min(done + from_head, head.size());
    auto copy =
        h_->conn->pieces->copy_of(head.subspan(h0, from_head), data.subspan(d0, n - from_head));
    QUELT_CO_CHECK(co_await h_->conn->runner->call(&do_write, h_, std::move(copy), true));
    done += n;
  } while (done < total);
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

// The runner copies into `out` through a target that is closed when this coroutine stops
// waiting, however that happens, so it never writes into memory of a caller that went away.
asio::awaitable<Result<std::optional<size_t>>> RecvStream::read(std::span<uint8_t> out) {
  if (!h_) co_return no_stream();
  auto target = std::make_shared<detail::ReadTarget>(out.data(), out.size());
  detail::ReadTargetCloser closer{*target};
  co_return co_await h_->conn->runner->call(&do_read, h_, target);
}

void RecvStream::stop(uint64_t code) {
  if (!h_) return;
  h_->conn->runner->post([h = h_, code] { h->conn->core->stop(h->stream, code); });
}

}  // namespace quelt::transport
