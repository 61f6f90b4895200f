/*
 * Forwards the public connection handles to the connection's core by way of its runner. A
 * Connection method first deals with a missing handle, then passes a small coroutine and the
 * shared handle to the runner's `call`, or posts a closure for close. Incoming hands its handle to
 * Connecting, whose handshake yields a Connection.
 */
#include "transport/connection.hpp"

#include "transport/detail/handles.hpp"

namespace quelt::transport {

namespace {
// Returned by reference when there is no handle, so these must outlive any call.
const EndpointId kNoId{};
const std::string kNoText;
const UdpEndpoint kNoAddr;

using HandlePtr = std::shared_ptr<detail::ConnHandle>;

// The handle is taken by value so that the coroutine frame owns it across suspension.
asio::awaitable<Result<std::shared_ptr<detail::StreamState>>> do_open(HandlePtr h) {
  co_return co_await h->core->open_bi();
}
asio::awaitable<Result<std::shared_ptr<detail::StreamState>>> do_accept(HandlePtr h) {
  co_return co_await h->core->accept_bi();
}
asio::awaitable<CloseReason> do_closed(HandlePtr h) {
  co_return co_await h->core->wait_closed();
}
// Nothing is awaited inside; it is a coroutine so that the snapshot is taken through the runner.
asio::awaitable<PathSnapshot> do_paths(HandlePtr h) {
  co_return h->core->path_snapshot();
}
asio::awaitable<EventStream<PathEvent>> do_subscribe(HandlePtr h) {
  co_return h->core->subscribe_paths();
}
asio::awaitable<Result<Connection>> do_handshake(HandlePtr h) {
  QUELT_CO_CHECK(co_await h->core->wait_handshake());
  // A fresh handle, made here on the runner: the id and ALPN are known now.
  co_return Connection(std::make_shared<detail::ConnHandle>(h->core, h->runner));
}

// Both halves share one stream state, and each holds the connection handle, so a stream alone
// keeps the connection open.
BiStream make_bi(const std::shared_ptr<detail::ConnHandle> &h,
                 std::shared_ptr<detail::StreamState> s) {
  return BiStream{SendStream(std::make_shared<detail::SendHandle>(s, h)),
                  RecvStream(std::make_shared<detail::RecvHandle>(s, h))};
}
}  // namespace

const EndpointId &Connection::remote_id() const {
  return h_ ? h_->remote_id : kNoId;
}
const std::string &Connection::alpn() const {
  return h_ ? h_->alpn : kNoText;
}

asio::awaitable<Result<BiStream>> Connection::open_bi() {
  if (!h_) co_return make_error("no connection");
  // A local copy, since this Connection may be gone or reassigned by the time the wait ends and
  // make_bi needs the handle.
  auto h = h_;
  QUELT_CO_TRY(s, co_await h->runner->call(&do_open, h));
  co_return make_bi(h, s);
}

asio::awaitable<Result<BiStream>> Connection::accept_bi() {
  if (!h_) co_return make_error("no connection");
  auto h = h_;
  QUELT_CO_TRY(s, co_await h->runner->call(&do_accept, h));
  co_return make_bi(h, s);
}

void Connection::close(uint64_t code, std::string_view reason) {
  if (!h_) return;
  // The reason is copied into a string because the closure may run after the caller's text is
  // gone.
  h_->runner->post([c = h_->core, code, r = std::string(reason)] {
    c->close_app(code, r, CloseReason::Kind::LocallyClosed);
  });
}

asio::awaitable<CloseReason> Connection::closed() {
  // Without a handle there is nothing to wait for, so this completes at once.
  if (!h_) co_return CloseReason{CloseReason::Kind::LocalError, 0, "no connection"};
  co_return co_await h_->runner->call(&do_closed, h_);
}

asio::awaitable<PathSnapshot> Connection::paths() {
  if (!h_) co_return PathSnapshot{};
  co_return co_await h_->runner->call(&do_paths, h_);
}

asio::awaitable<EventStream<PathEvent>> Connection::path_events() {
  if (!h_) co_return EventStream<PathEvent>{};
  co_return co_await h_->runner->call(&do_subscribe, h_);
}

asio::awaitable<Result<Connection>> Connecting::handshake() {
  // The handle is used unchecked: Incoming::accept builds a Connecting only from a non-null one.
  co_return co_await h_->runner->call(&do_handshake, h_);
}

const UdpEndpoint &Incoming::remote_address() const {
  return h_ ? h_->remote_address : kNoAddr;
}

// Does not wait for the handshake; it only passes on the shared handle, and Connecting::handshake
// does the waiting.
Result<Connecting> Incoming::accept() {
  if (!h_) return make_error("no connection attempt");
  return Connecting(h_);
}

}  // namespace quelt::transport
