/*
 * Turns the op text of a request into one call of the matching op function, and hands out the
 * bound endpoint those functions work on.
 */
#include "peer/dispatcher.hpp"

#include "peer/op.hpp"
#include "peer/ops.hpp"

namespace quelt::peer {

asio::awaitable<Result<OpReply>> Dispatcher::dispatch(std::string_view op_text, const Json &head,
                                                      ByteView payload) {
  auto op = parse_op(op_text);
  if (!op) co_return make_error(unknown_op_text(op_text));
  switch (*op) {
    case Op::Bind:
      co_return co_await op_bind(*this, head, payload);
    case Op::Connect:
      co_return co_await op_connect(*this, head);
    case Op::Write:
      co_return co_await op_write(*this, head, payload);
    case Op::Read:
      co_return co_await op_read(*this, head);
    case Op::Close:
      co_return co_await op_close(*this, head);
    case Op::Listen:
      co_return co_await op_listen(*this, head);
    case Op::Unlisten:
      co_return co_await op_unlisten(*this, head);
    case Op::Accept:
      co_return co_await op_accept(*this, head);
    case Op::Info:
      co_return co_await op_info(*this, head);
    case Op::Status:
      co_return co_await op_status(*this);
    case Op::Ticket:
      co_return co_await op_ticket(*this);
    case Op::LanHint:
      co_return co_await op_lan_hint(*this, head);
  }
  // The switch has no default label, so a compiler can warn when a new op is left out; this line
  // answers a value outside the listed ones.
  co_return make_error(unknown_op_text(op_text));
}

// Turns a null endpoint into an error, so callers that unwrap the result can use the pointer
// without a null check.
asio::awaitable<Result<std::shared_ptr<BoundEndpoint>>> Dispatcher::bound() {
  auto bound = co_await current();
  if (!bound) co_return make_error("Iroh is not bound yet");
  co_return bound;
}

asio::awaitable<std::shared_ptr<BoundEndpoint>> Dispatcher::current() {
  // The guard lasts until the copy is made. The copied shared_ptr then keeps the endpoint object
  // alive without the lock, even if the slot changes.
  auto guard = co_await mutex_.lock();
  co_return bound_endpoint_;
}

}  // namespace quelt::peer
