// The ops connect, write, read and close of peer streams.
#include "base/log.hpp"
#include "base/store_frame.hpp"
#include "peer/frame.hpp"
#include "peer/head_args.hpp"
#include "peer/ops.hpp"
#include "peer/path_text.hpp"
#include "peer/path_watcher.hpp"
#include "peer/peer_address.hpp"

namespace quelt::peer {

namespace {

OpReply empty_object() {
  return OpReply{Json::object(), {}};
}

OpReply eof_reply(bool eof, Bytes payload = {}) {
  Json head = Json::object();
  head["eof"] = eof;
  return OpReply{std::move(head), std::move(payload)};
}

OpReply registered_reply(const RegisteredStream &r) {
  Json head = Json::object();
  head["id"] = r.id;
  head["remoteEndpointId"] = r.remote_endpoint_id;
  return OpReply{std::move(head), {}};
}

// The layer reports a dial or handshake that ran out of time with this text.
bool is_dial_timeout(const std::string &text) {
  return text == "handshake timed out";
}

}  // namespace

asio::awaitable<Result<OpReply>> op_connect(Dispatcher &d, const Json &head) {
  QUELT_CO_TRY(b, co_await d.bound());
  QUELT_CO_TRY(peer, required_str(head, "peer"));
  const std::string alpn = alpn_or_default(head);
  QUELT_CO_TRY(addr, parse_peer_address(peer));

  auto conn = co_await b->endpoint.connect(std::move(addr), alpn, d.settings().connect_timeout);
  if (!conn.ok()) {
    if (is_dial_timeout(conn.error()))
      co_return make_error("The Iroh peer did not answer in time.");
    co_return make_error("Could not connect over Iroh: " + conn.error());
  }
  QUELT_CO_TRY(bi, co_await conn->open_bi());
  auto ever_direct = co_await watch_paths(*conn, "outgoing", d.executor());
  QLOG_INFO(kLogTarget, "iroh: connected to {} via {}", conn->remote_id().short_text(),
            selected_path_text(co_await conn->paths()));
  auto stream = std::make_shared<PeerStream>(*conn, std::move(ever_direct), std::move(bi),
                                             /*is_outgoing=*/true);
  QUELT_CO_TRY(registered, b->register_stream(std::move(stream)));
  co_return registered_reply(registered);
}

// The prefix and the payload go out as one write under the stream's send lock, so no other
// frame comes between them; the payload is copied once, by the stream, from the request.
asio::awaitable<Result<OpReply>> op_write(Dispatcher &d, const Json &head, ByteView payload) {
  QUELT_CO_TRY(b, co_await d.bound());
  QUELT_CO_TRY(id, required_str(head, "id"));
  if (payload.size() > d.settings().max_frame_len)
    co_return make_error(frame_too_large_text(payload.size()));
  QUELT_CO_TRY(stream, b->get_stream(id));
  auto &s = *stream;
  auto guard = co_await s.send_lock.lock();
  if (!s.send) co_return make_error("Iroh send stream is closed");
  const auto prefix = frame_prefix(static_cast<std::uint32_t>(payload.size()));
  QUELT_CO_CHECK(co_await s.send->write_all(prefix, payload));
  co_return empty_object();
}

asio::awaitable<Result<OpReply>> op_read(Dispatcher &d, const Json &head) {
  QUELT_CO_TRY(b, co_await d.bound());
  QUELT_CO_TRY(id, required_str(head, "id"));
  QUELT_CO_TRY(stream, b->get_stream(id));
  auto &s = *stream;
  auto guard = co_await s.recv_lock.lock();
  if (!s.recv) co_return make_error("Iroh receive stream is closed");
  // After an oversized frame the stream's framing is lost: its bytes are not frames any more.
  if (s.framing_lost) co_return make_error("Iroh stream framing is lost after a frame too large");
  std::array<std::uint8_t, 4> prefix{};
  QUELT_CO_TRY(got, co_await read_full(*s.recv, prefix));
  if (got == Fill::Ended) co_return eof_reply(true);
  const std::uint32_t n = frame_length(prefix);
  if (n > d.settings().max_frame_len) {
    s.framing_lost = true;
    co_return make_error(frame_too_large_text(n));
  }
  // The body is read straight behind the reply's head, the frame iroh_call answers with.
  OpReply reply = eof_reply(false);
  Bytes frame = frame::encode_store_frame(reply.head);
  QUELT_CO_TRY(body, co_await read_body(*s.recv, n, frame));
  if (body == Fill::Ended) co_return eof_reply(true);
  reply.frame = std::move(frame);
  co_return reply;
}

asio::awaitable<Result<OpReply>> op_close(Dispatcher &d, const Json &head) {
  auto b = co_await d.current();
  if (!b) co_return empty_object();
  QUELT_CO_TRY(id, required_str(head, "id"));
  QUELT_CO_CHECK(b->remove_stream(id));
  co_return empty_object();
}

}  // namespace quelt::peer
