/*
 * Carries raw TCP or TLS connections for the page, each reached through an id in a locked table.
 * Connecting stores one stream in both the read half and the write half, so a read and a write can
 * overlap while two reads or two writes take turns. STARTTLS claims both halves, wraps the stream
 * and puts the result back. Stream work runs on the event loop, and the table lock covers only the
 * table operation itself, not the waits of a command. Close takes the socket out of the table
 * before it deals with the stream.
 */
#include "net/net_sockets.hpp"

#include "base/async/race.hpp"
#include "base/store_frame.hpp"
#include "net/on_loop.hpp"
#include "net/tcp_stream.hpp"

namespace quelt::net {

namespace {

constexpr const char *kClosed = "connection closed";

using StreamPtr = std::shared_ptr<ByteStream>;

// Wraps `inner` in TLS for `host` within the handshake limit (on the loop). A failure closes
// the connection.
asio::awaitable<Result<StreamPtr>> start_tls(std::shared_ptr<NetSockets> state, std::string host,
                                             StreamPtr inner) {
  // The name is checked before any handshake work. This exit and the next one abort `inner`
  // themselves, because the caller has moved its pointer in and has nothing left to close.
  if (!usable_tls_server_name(host)) {
    inner->abort();
    co_return make_error("invalid dns name");
  }
  auto context = state->tls_context();
  if (!context.ok()) {
    inner->abort();
    co_return std::move(context).take_error();
  }
  auto outcome = co_await async::race(TlsStream::handshake(*context, host, inner),
                                      async::sleep_for(state->options().handshake_limit));
  // Index 1 means the timer finished first, so the connection is cut rather than left halfway
  // through a handshake.
  if (outcome.index() == 1) {
    inner->abort();
    co_return make_error("TLS with " + host + " failed: the handshake took too long");
  }
  auto tls = std::move(std::get<0>(outcome));
  if (!tls.ok()) {
    // This text passes through without the host prefix, so a bad name reads the same whether the
    // check above or the handshake found it.
    if (tls.error() == "invalid dns name") co_return std::move(tls).take_error();
    co_return make_error("TLS with " + host + " failed: " + tls.error());
  }
  co_return StreamPtr(std::move(tls).value());
}

asio::awaitable<Result<StreamPtr>> open_stream(std::shared_ptr<NetSockets> state,
                                               ConnectRequest request) {
  // The connect limit and the handshake limit run one after the other: with the defaults, a TLS
  // connect can take 30 s and then another 30 s.
  auto &rt = state->runtime();
  QUELT_CO_TRY(tcp, co_await connect_tcp(rt, rt.loop(), request.host, request.port,
                                         state->options().connect_limit));
  StreamPtr stream(std::move(tcp));
  if (!request.tls) co_return stream;
  co_return co_await start_tls(state, request.host, std::move(stream));
}

// Ends the sending direction within `limit`; cuts the connection when that does not finish.
asio::awaitable<Status> end_sending(StreamPtr stream, std::chrono::milliseconds limit) {
  auto outcome = co_await async::race(stream->shutdown_send(), async::sleep_for(limit));
  if (outcome.index() == 1) stream->abort();
  co_return Status();
}

// `current` is a weak pointer, so storing the stream here does not keep it alive once the halves
// let it go.
void set_current(NetSocket &socket, const StreamPtr &stream) {
  *socket.current.lock() = stream;
}

}  // namespace

NetSockets::NetSockets(async::Runtime &rt, NetSocketsOptions options)
    : rt_(&rt), options_(options) {}

Result<TlsContext> NetSockets::tls_context() {
  std::call_once(tls_once_, [&] { tls_.emplace(make_tls_client_context()); });
  return *tls_;
}

// The caller gets shared ownership, so a command that is already running keeps its socket even
// when close removes the id meanwhile.
Result<std::shared_ptr<NetSocket>> NetSockets::find(const std::string &id) {
  auto lock = table_.lock();
  if (!lock.ok()) return std::move(lock).take_error();
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return make_error(kClosed);
  return it->second;
}

Result<std::size_t> NetSockets::count() {
  auto lock = table_.lock();
  if (!lock.ok()) return std::move(lock).take_error();
  return sockets_.size();
}

Status NetSockets::insert(const std::string &id, std::shared_ptr<NetSocket> socket) {
  auto lock = table_.lock();
  if (!lock.ok()) return std::move(lock).take_error();
  sockets_[id] = std::move(socket);
  return Status();
}

Result<std::shared_ptr<NetSocket>> NetSockets::remove(const std::string &id) {
  auto lock = table_.lock();
  if (!lock.ok()) return std::move(lock).take_error();
  auto it = sockets_.find(id);
  // An unknown id gives a null pointer as a success, apart from the lock error; socket_close
  // relies on this to succeed for an id that is not open.
  if (it == sockets_.end()) return std::shared_ptr<NetSocket>();
  auto socket = std::move(it->second);
  sockets_.erase(it);
  return socket;
}

asio::awaitable<Result<nlohmann::ordered_json>> socket_connect(std::shared_ptr<NetSockets> state,
                                                               ConnectRequest request) {
  if (request.host.empty() || request.port == 0) co_return make_error("host and port are required");
  QUELT_CO_TRY(open, state->count());
  if (open >= state->options().max_sockets) co_return make_error("too many open mail connections");

  QUELT_CO_TRY(stream, co_await on_loop(state->runtime().loop(), open_stream(state, request)));

  auto socket = std::make_shared<NetSocket>();
  // The host is kept for a later STARTTLS, which needs it as the server name.
  socket->host = request.host;
  socket->read_half = stream;
  socket->write_half = stream;
  set_current(*socket, stream);
  const std::string id = "s" + std::to_string(state->next_id());
  if (auto entered = state->insert(id, socket); !entered.ok()) {
    // Without a table entry no id could reach this stream, so it is closed here.
    stream->abort();
    co_return std::move(entered).take_error();
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["id"] = id;
  co_return reply;
}

asio::awaitable<Result<Bytes>> socket_read(std::shared_ptr<NetSockets> state, std::string id) {
  QUELT_CO_TRY(socket, state->find(id));
  auto &s = *socket;
  // The guard is held until the data has arrived. Reads therefore finish in turn, and a STARTTLS
  // waits for a pending read.
  auto guard = co_await s.reader.lock();
  if (!s.read_half) co_return make_error(kClosed);
  StreamPtr half = s.read_half;
  // The first byte is reserved for the marker and the data is read in behind it, which avoids a
  // second copy. With 5 bytes read, the reply is 6 bytes long and starts with 1; at the end it is
  // the single byte 0.
  Bytes buffer(1 + state->options().read_size);
  QUELT_CO_TRY(got, co_await on_loop(state->runtime().loop(),
                                     half->read_some(std::span(buffer).subspan(1))));
  buffer[0] = got == 0 ? 0 : 1;
  buffer.resize(1 + got);
  co_return buffer;
}

asio::awaitable<Status> socket_write(std::shared_ptr<NetSockets> state, Bytes body) {
  QUELT_CO_TRY(frame, frame::decode_store_frame(body));
  const auto &head = frame.header;
  if (!head.is_object()) co_return make_error("missing id");
  auto id = head.find("id");
  if (id == head.end() || !id->is_string()) co_return make_error("missing id");
  QUELT_CO_TRY(socket, state->find(id->get<std::string>()));
  auto &s = *socket;
  // One guard spans the write and the flush, so the payloads of two commands cannot mix on the
  // wire.
  auto guard = co_await s.writer.lock();
  if (!s.write_half) co_return make_error(kClosed);
  StreamPtr half = s.write_half;
  auto loop = state->runtime().loop();
  if (auto sent = co_await on_loop(loop, half->write_all(frame.payload)); !sent.ok())
    co_return sent;
  co_return co_await on_loop(loop, half->flush());
}

asio::awaitable<Status> socket_starttls(std::shared_ptr<NetSockets> state, std::string id) {
  QUELT_CO_TRY(socket, state->find(id));
  auto &s = *socket;
  // Both locks are needed, since no plain read or write may run during the handshake. Code that
  // takes both must keep this order, reader first, or two holders could block each other.
  auto read_guard = co_await s.reader.lock();
  auto write_guard = co_await s.writer.lock();
  StreamPtr read_half = std::move(s.read_half);
  s.read_half.reset();
  if (!read_half) co_return make_error(kClosed);
  StreamPtr stream = std::move(s.write_half);
  s.write_half.reset();
  if (!stream) co_return make_error(kClosed);
  read_half.reset();  // the two halves are one stream again
  // Both halves are empty by now, so after a failed handshake later reads and writes answer
  // "connection closed" instead of going on in plain text. `current` still names the old stream
  // until the upgrade succeeds.
  QUELT_CO_TRY(
      tls, co_await on_loop(state->runtime().loop(), start_tls(state, s.host, std::move(stream))));
  s.read_half = tls;
  s.write_half = tls;
  set_current(s, tls);
  co_return Status();
}

asio::awaitable<Status> socket_close(std::shared_ptr<NetSockets> state, std::string id) {
  QUELT_CO_TRY(removed, state->remove(id));
  auto socket = std::move(removed);
  if (!socket) co_return Status();
  const auto limit = state->options().close_limit;
  auto loop = state->runtime().loop();
  // A write that does not end (a peer that reads nothing) must not hold the close forever.
  auto locked = co_await async::race(socket->writer.lock(), async::sleep_for(limit));
  // Holding the writer lock means no write is in progress, so sending can end in order. With the
  // default limit this path takes up to 10 s for the lock and 10 s for the shutdown.
  if (locked.index() == 0 && std::get<0>(locked)) {
    StreamPtr half = std::move(socket->write_half);
    socket->write_half.reset();
    if (half) (void)co_await on_loop(loop, end_sending(std::move(half), limit));
    co_return Status();
  }
  // The first lock() opens the guard and the second turns the weak pointer into an owning one,
  // which is null if the stream is already gone. The abort is posted because streams live on the
  // loop.
  const StreamPtr current = socket->current.lock()->lock();
  if (current) asio::post(loop, [current] { current->abort(); });
  co_return Status();
}

}  // namespace quelt::net
