#include "peer/iroh_call.hpp"

#include "base/async/task.hpp"
#include "base/store_frame.hpp"

namespace quelt::peer {

// The payload stays where the request holds it: a frame written to a peer is copied once, by
// the stream, and a bind's key only into the array it is read from.
asio::awaitable<Result<Bytes>> iroh_call(std::shared_ptr<Dispatcher> dispatcher, ByteView request) {
  QUELT_CO_TRY(frame, frame::decode_store_frame_view(request));
  const Json &head = frame.header;
  if (!head.is_object()) co_return make_error("missing op");
  auto op = head.find("op");
  if (op == head.end() || !op->is_string()) co_return make_error("missing op");
  QUELT_CO_TRY(reply, co_await dispatcher->dispatch(op->get_ref<const std::string &>(), head,
                                                    frame.payload));
  if (reply.frame) co_return std::move(*reply.frame);
  co_return frame::encode_store_frame(reply.head, reply.payload);
}

Result<Bytes> iroh_call_blocking(std::shared_ptr<Dispatcher> dispatcher, ByteView request) {
  auto executor = dispatcher->executor();
  auto task =
      async::spawn_on(executor, [dispatcher, request]() { return iroh_call(dispatcher, request); });
  QUELT_TRY(outcome, task.wait());
  return std::move(outcome);
}

}  // namespace quelt::peer
