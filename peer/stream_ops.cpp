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
  auto b = co_await d.bound();
  if (!b) co_return std::move(b).take_error();
  auto peer = required_str(head, "peer");
  if (!peer) co_return std::move(peer).take_error();
  const std::string alpn = alpn_or_default(head);
  auto addr = parse_peer_address(*peer);
  if (!addr) co_return std::move(addr).take_error();

  auto conn =
      co_await (*b)->endpoint.connect(std::move(addr).value(), alpn, d.settings().connect_timeout);
  if (!conn) {
    if (is_dial_timeout(conn.error())) co_return Error{"The Iroh peer did not answer in time."};
    co_return Error{"Could not connect over Iroh: " + conn.error()};
  }
  auto bi = co_await conn->open_bi();
  if (!bi) co_return std::move(bi).take_error();
  auto ever_direct = co_await watch_paths(*conn, "outgoing", d.executor());
  QLOG_INFO(kLogTarget, "iroh: connected to {} via {}", conn->remote_id().short_text(),
            selected_path_text(co_await conn->paths()));
  auto stream = std::make_shared<PeerStream>(*conn, std::move(ever_direct), std::move(bi).value(),
                                             /*is_outgoing=*/true);
  auto registered = (*b)->register_stream(std::move(stream));
  if (!registered) co_return std::move(registered).take_error();
  co_return registered_reply(*registered);
}

// The prefix and the payload go out as one write under the stream's send lock, so no other
// frame comes between them; the payload is copied once, by the stream, from the request.
asio::awaitable<Result<OpReply>> op_write(Dispatcher &d, const Json &head, ByteView payload) {
  auto b = co_await d.bound();
  if (!b) co_return std::move(b).take_error();
  auto id = required_str(head, "id");
  if (!id) co_return std::move(id).take_error();
  if (payload.size() > d.settings().max_frame_len)
    co_return Error{frame_too_large_text(payload.size())};
  auto stream = (*b)->get_stream(*id);
  if (!stream) co_return std::move(stream).take_error();
  auto &s = **stream;
  auto guard = co_await s.send_lock.lock();
  if (!s.send) co_return Error{"Iroh send stream is closed"};
  const auto prefix = frame_prefix(static_cast<std::uint32_t>(payload.size()));
  if (auto written = co_await s.send->write_all(prefix, payload); !written)
    co_return std::move(written).take_error();
  co_return empty_object();
}

asio::awaitable<Result<OpReply>> op_read(Dispatcher &d, const Json &head) {
  auto b = co_await d.bound();
  if (!b) co_return std::move(b).take_error();
  auto id = required_str(head, "id");
  if (!id) co_return std::move(id).take_error();
  auto stream = (*b)->get_stream(*id);
  if (!stream) co_return std::move(stream).take_error();
  auto &s = **stream;
  auto guard = co_await s.recv_lock.lock();
  if (!s.recv) co_return Error{"Iroh receive stream is closed"};
  // After an oversized frame the stream's framing is lost: its bytes are not frames any more.
  if (s.framing_lost) co_return Error{"Iroh stream framing is lost after a frame too large"};
  std::array<std::uint8_t, 4> prefix{};
  auto got = co_await read_full(*s.recv, prefix);
  if (!got) co_return std::move(got).take_error();
  if (*got == Fill::Ended) co_return eof_reply(true);
  const std::uint32_t n = frame_length(prefix);
  if (n > d.settings().max_frame_len) {
    s.framing_lost = true;
    co_return Error{frame_too_large_text(n)};
  }
  // The body is read straight behind the reply's head, the frame iroh_call answers with.
  OpReply reply = eof_reply(false);
  Bytes frame = frame::encode_store_frame(reply.head);
  auto body = co_await read_body(*s.recv, n, frame);
  if (!body) co_return std::move(body).take_error();
  if (*body == Fill::Ended) co_return eof_reply(true);
  reply.frame = std::move(frame);
  co_return reply;
}

asio::awaitable<Result<OpReply>> op_close(Dispatcher &d, const Json &head) {
  auto b = co_await d.current();
  if (!b) co_return empty_object();
  auto id = required_str(head, "id");
  if (!id) co_return std::move(id).take_error();
  if (auto removed = b->remove_stream(*id); !removed) co_return std::move(removed).take_error();
  co_return empty_object();
}

}  // namespace quelt::peer
