/*
 * Runs one endpoint: it owns the UDP sockets, the table of connections by connection id, and the
 * limits on who may connect. A receive loop per socket passes datagrams to on_datagram, which
 * hands each to its connection or, for a client's first packet, decides between a new connection,
 * a Retry, a refusal and silence. New inbound connections wait in a queue that accept() empties,
 * while connect() races outbound attempts. Outgoing packets go through send(), which keeps one
 * unsent packet per socket and wakes the waiting connections once it has left. create() must
 * finish its set-up before the loops start, and close() drains the connections before it closes
 * the sockets.
 */
#include "transport/detail/endpoint_core.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <asio/detached.hpp>
#include <map>
#include <tuple>

#include "base/log.hpp"

namespace quelt::transport::detail {

namespace {
using namespace std::chrono_literals;
// Short-header packets do not carry the length of their connection id, so decoding relies on this
// constant. Ids handed to peers for use in such packets must have this length, or by_cid_ lookups
// would miss.
constexpr size_t kCidLength = 16;
// Between the dial attempts to the addresses of one peer.
constexpr auto kAttemptStagger = 250ms;
// How long a Retry token is good for.
constexpr auto kRetryTokenLifetime = 10000ms;
// Handshakes in progress from one address.
constexpr size_t kMaxHandshakesPerSource = 16;
const char *kLogTarget = "quelt_transport";
}  // namespace

Result<std::shared_ptr<EndpointCore>> EndpointCore::create(EndpointOptions options) {
  if (options.user_data) QUELT_CHECK(check_user_data(*options.user_data));
  for (const auto &a : options.alpns)
    if (a.empty() || a.size() > 255) return make_error("invalid ALPN: must be 1 to 255 bytes");
  if (options.relay.enabled && options.relay.relays.empty())
    return make_error("relay list is empty");
  // The endpoint is put under a shared pointer at once, because the receive loops launched by
  // start() call shared_from_this().
  std::shared_ptr<EndpointCore> ep(new EndpointCore());
  QUELT_TRY(tls, TlsIdentity::create(options.secret_key));
  ep->tls_ = tls;
  ep->runner_ = Runner::start();
  // One address family that cannot be bound is tolerated. The collected errors are reported only
  // when no socket at all could be opened.
  std::string errors;
  for (const auto &bind : {options.bind_v4, options.bind_v6}) {
    if (!bind) continue;
    auto sock = std::make_unique<UdpSocket>(ep->runner_->io());
    // Port 0 lets the system pick a free port, so the address in use is read back from the socket
    // afterwards.
    auto st = sock->open(UdpEndpoint(*bind, 0));
    if (!st.ok()) {
      errors += (errors.empty() ? "" : "; ") + st.error();
      continue;
    }
    ep->bound_.push_back(sock->local());
    ep->sockets_.push_back(std::move(sock));
  }
  if (ep->sockets_.empty()) return make_error(errors.empty() ? "no socket to bind" : errors);
  // Both vectors run parallel to sockets_ and share its index, so they are sized after failed
  // binds have dropped out. They must not be resized later: the receive loops keep references to
  // their elements.
  ep->blocked_.resize(ep->sockets_.size());
  ep->touched_.resize(ep->sockets_.size());
  *ep->alpns_.lock() = options.alpns;
  ep->options_ = std::move(options);
  ep->incoming_signal_ = std::make_shared<Signal>(ep->runner_->executor());
  ep->drained_signal_ = std::make_shared<Signal>(ep->runner_->executor());
  ep->txbuf_.resize(64 * 1024);
  // A fresh random key per endpoint, so a Retry token is accepted only by the endpoint that issued
  // it.
  gnutls_rnd(GNUTLS_RND_KEY, ep->retry_secret_.data(), ep->retry_secret_.size());
  ep->start();
  return ep;
}

EndpointCore::~EndpointCore() {
  for (auto &s : sockets_) s->close();
}

std::vector<std::string> EndpointCore::alpns() const {
  return *alpns_.lock();
}

void EndpointCore::set_alpns(std::vector<std::string> alpns) {
  *alpns_.lock() = std::move(alpns);
}

// The check and the push share one posted handler, so a hook is either stored in time for close()
// or called here because closed_ is already set. This holds as long as close() runs on the same
// runner.
void EndpointCore::on_close(std::function<void()> fn) {
  runner_->post([self = shared_from_this(), fn = std::move(fn)]() mutable {
    if (self->closed_)
      fn();
    else
      self->on_close_.push_back(std::move(fn));
  });
}

void EndpointCore::start() {
  for (size_t i = 0; i < sockets_.size(); ++i)
    asio::co_spawn(runner_->io(), receive_loop(i), asio::detached);
}

asio::awaitable<void> EndpointCore::receive_loop(size_t index) {
  auto self = shared_from_this();
  auto &sock = *sockets_[index];
  auto &touched = touched_[index];
  while (!closed_ && sock.is_open()) {
    asio::error_code ec;
    // Waits only for readability, and the datagrams are then read in a batch by receive_ready. The
    // error goes into ec, so a cancelled wait ends the loop below instead of throwing.
    co_await sock.asio_socket().async_wait(asio::ip::udp::socket::wait_read,
                                           asio::redirect_error(asio::use_awaitable, ec));
    if (closed_ || !sock.is_open() || ec == asio::error::operation_aborted) break;
    if (ec) continue;
    touched.clear();
    sock.receive_ready([&](const UdpEndpoint &from, const uint8_t *d, size_t n,
                           uint64_t at) { on_datagram(index, from, d, n, at); },
                       8);
    // Each connection is listed once however many packets it got, so several packets in a batch
    // lead to one end_of_batch and its flush.
    for (auto &c : touched) c->end_of_batch();
    // Drops the batch's shared pointers, so a connection that died meanwhile is not held until the
    // next datagram arrives.
    touched.clear();
  }
}

// Handles one datagram. Packets for known connections take the short way through by_cid_. For the
// rest, the checks run before any connection object is made, so a turned-away dialler leaves no
// state behind.
void EndpointCore::on_datagram(size_t sock, const UdpEndpoint &from, const uint8_t *d, size_t n,
                               uint64_t received_at) {
  ngtcp2_version_cid vc;
  const int rv = ngtcp2_pkt_decode_version_cid(&vc, d, n, kCidLength);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (closed_) return;
    const uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    uint8_t buf[256];
    uint8_t rnd = 0;
    gnutls_rnd(GNUTLS_RND_NONCE, &rnd, 1);
    // The reply swaps the two connection ids, as the client expects its own source id as the
    // destination. The random byte fills the header bits that the protocol leaves unused.
    auto len = ngtcp2_pkt_write_version_negotiation(buf, sizeof buf, rnd, vc.scid, vc.scidlen,
                                                    vc.dcid, vc.dcidlen, versions, 1);
    if (len > 0) send(sock, from, buf, static_cast<size_t>(len), 0);
    return;
  }
  if (rv != 0) return;
  auto &touched = touched_[sock];
  ConnectionCore *c = nullptr;
  if (auto it = by_cid_.find(std::string_view(reinterpret_cast<const char *>(vc.dcid), vc.dcidlen));
      it != by_cid_.end()) {
    c = it->second.get();
    // The batch's list keeps the connection alive while it handles the packet.
    if (std::find_if(touched.begin(), touched.end(), [&](const auto &t) { return t.get() == c; }) ==
        touched.end())
      touched.push_back(it->second);
  } else {
    // Once closing has begun, known connections still get their packets, but no new one is
    // started.
    if (closed_) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, d, n) != 0) return;        // only a client Initial opens a connection
    if (incoming_.size() >= options_.incoming_queue)  // attempts that failed while queued
      std::erase_if(incoming_, [](const auto &q) { return !q->alive(); });
    // A Retry token proves that the dialler receives at its address.
    std::optional<ngtcp2_cid> original_dcid;
    // The first byte tells a Retry token from other kinds. Any other token is ignored and the
    // dialler counts as unproven, whereas a Retry token that fails verification drops the packet
    // without an answer.
    if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
      ngtcp2_cid odcid;
      // The token is bound to the sender's address, the version and the connection id chosen in
      // send_retry, which the dialler now uses as hd.dcid. It also expires after 10000 ms,
      // converted here to nanoseconds.
      if (ngtcp2_crypto_verify_retry_token(
              &odcid, hd.token.base, hd.token.len, retry_secret_.data(), retry_secret_.size(),
              hd.version, reinterpret_cast<const ngtcp2_sockaddr *>(from.data()),
              static_cast<ngtcp2_socklen>(from.size()), &hd.dcid,
              kRetryTokenLifetime.count() * NGTCP2_MILLISECONDS, now_ns()) != 0)
        return;
      // The destination id of the dialler's very first Initial, recovered from the token because
      // nothing was stored when the Retry went out. From here on, its presence also means that the
      // address is proven.
      original_dcid = odcid;
    }
    // Handshakes in progress, in all and from this dialler's address; inbound connections
    // from this address; open inbound connections and whether one of them is idle.
    size_t handshakes = 0, from_source = 0, live_from_source = 0, open = 0;
    bool any_idle = false;
    for (const auto &conn : connections_) {
      if (!conn->server() || !conn->alive()) continue;
      // Ports are left out of the comparison, so all diallers behind one shared address count
      // together.
      const bool same = conn->remote().address() == from.address();
      if (same) ++live_from_source;
      if (conn->state() == ConnectionCore::State::Handshake) {
        ++handshakes;
        if (same) ++from_source;
      } else {
        ++open;
        any_idle = any_idle || conn->idle();
      }
    }
    // Under load only diallers that proved their address get state; the others get a Retry,
    // which costs nothing to keep.
    if (!original_dcid && handshakes >= retry_threshold()) {
      send_retry(sock, from, hd);
      return;
    }
    // One address may not hold many handshakes, and handshakes may not hold the slots that
    // completed connections need. Dropped attempts are sent again by their diallers.
    if (from_source >= kMaxHandshakesPerSource) return;
    // A dialler that proved its address takes the slot of a handshake that stalled, so that
    // handshakes abandoned after answering a Retry cannot lock honest diallers out.
    if (handshakes >= handshake_limit() && !(original_dcid && evict_stalled_handshake(false)))
      return;
    // Likewise when the attempts waiting for accept() fill the queue.
    if (incoming_.size() >= options_.incoming_queue && original_dcid &&
        evict_stalled_handshake(true))
      std::erase_if(incoming_, [](const auto &q) { return !q->alive(); });
    // One address holds at most its share of the slots; when every slot is taken, only an
    // idle connection can make room (see admits_peer).
    if (live_from_source >= per_address_limit() || incoming_.size() >= options_.incoming_queue ||
        (open >= options_.max_inbound_connections && !any_idle)) {
      // Unlike the silent drops above, this tells the dialler at once, so it need not keep
      // resending until it times out.
      refuse_initial(sock, from, hd);
      return;
    }
    auto nc = std::make_shared<ConnectionCore>(shared_from_this(), true, sock);
    // A null pointer means that no Retry took place.
    if (auto st = nc->init_server(from, hd, original_dcid ? &*original_dcid : nullptr); !st.ok()) {
      QLOG_DEBUG(kLogTarget, "inbound connection set-up failed: {}", st.error());
      nc->abandon();
      return;
    }
    // Only a connection whose set-up succeeded is recorded. It is queued for accept() while its
    // handshake is still running, and joining touched gives it an end_of_batch like the others.
    connections_.insert(nc);
    nc->queued = true;
    incoming_.push_back(nc);
    incoming_signal_->notify();
    touched.push_back(nc);
    c = nc.get();
  }
  c->on_packet(from, d, n, received_at);
}

// A quarter of the inbound slots, at least one: with 256 slots, 64 handshakes may run at once.
size_t EndpointCore::handshake_limit() const {
  return std::max<size_t>(1, options_.max_inbound_connections / 4);
}

// A sixteenth of the slots, at least one: with 256 slots, Retry packets start at 16 handshakes,
// well before handshake_limit() of 64 is reached.
size_t EndpointCore::retry_threshold() const {
  return std::max<size_t>(1, options_.max_inbound_connections / 16);
}

// Grants half of the unreserved budget, kept between floor and ceiling, and counts it as reserved.
// With 24 MiB left and bounds of 1 and 16 MiB the result is 12 MiB. The floor is granted even when
// nothing is left, so the total reserved can exceed max_unread_bytes. The floor must not be above
// the ceiling.
uint64_t EndpointCore::reserve_window(uint64_t floor, uint64_t ceiling) {
  const uint64_t budget = options_.max_unread_bytes;
  const uint64_t reserved = windows_reserved_.load();
  // Since the total can pass the budget, the comparison keeps the unsigned subtraction from
  // wrapping to a huge value.
  const uint64_t left = budget > reserved ? budget - reserved : 0;
  const uint64_t w = std::clamp<uint64_t>(left / 2, floor, ceiling);
  windows_reserved_.fetch_add(w);
  return w;
}

// An eighth of the slots, at least four: 256 slots allow 32 per address, and 16 slots allow 4
// rather than 2.
size_t EndpointCore::per_address_limit() const {
  return std::max<size_t>(4, options_.max_inbound_connections / 8);
}

// A sixteenth of the slots, at least two. This counts by peer identity, not by address, so moving
// between addresses does not raise a peer's share.
size_t EndpointCore::per_peer_limit() const {
  return std::max<size_t>(2, options_.max_inbound_connections / 16);
}

// Decides whether c may join the open inbound connections, leaving c itself out of the counts. The
// peer's own share is checked first, so a peer that is over it cannot cause someone else's idle
// connection to be evicted.
bool EndpointCore::admits_peer(const ConnectionCore &c) {
  size_t open = 0, same = 0;
  for (const auto &conn : connections_)
    if (conn.get() != &c && conn->server() && conn->state() == ConnectionCore::State::Open) {
      ++open;
      if (conn->remote_id() == c.remote_id()) ++same;
    }
  if (same >= per_peer_limit()) return false;
  return open < options_.max_inbound_connections || evict_idle();
}

namespace {
// The network an address belongs to: its /24 (IPv4) or /64 (IPv6), where one party usually
// holds every address.
std::string network_of(const asio::ip::address &a) {
  // The key is the raw prefix, 3 bytes for IPv4 and 8 for IPv6, so the two families can never
  // share a key.
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    return std::string(reinterpret_cast<const char *>(b.data()), 3);
  }
  const auto b = a.to_v6().to_bytes();
  return std::string(reinterpret_cast<const char *>(b.data()), 8);
}
}  // namespace

// Refuses the handshake with the least claim to its slot and returns whether there was one. With
// queued_only, just the handshakes still waiting for accept() are considered, since removing
// others would not shorten that queue.
bool EndpointCore::evict_stalled_handshake(bool queued_only) {
  // Handshakes per address and per network: a party that opens many loses them first, so a
  // dialler with one handshake of its own keeps it while others flood.
  std::map<asio::ip::address, size_t> per_address;
  std::map<std::string, size_t> per_network;
  std::vector<ConnectionCore *> open;
  std::set<const ConnectionCore *> queued;
  if (queued_only)
    for (const auto &q : incoming_) queued.insert(q.get());
  for (const auto &conn : connections_)
    if (conn->server() && conn->state() == ConnectionCore::State::Handshake &&
        (!queued_only || queued.count(conn.get()))) {
      ++per_address[conn->remote().address()];
      ++per_network[network_of(conn->remote().address())];
      open.push_back(conn.get());
    }
  // The least claim: the address, then the network, with most handshakes; then one whose
  // address is not proven; then the one whose peer has been silent longest.
  auto claim = [&](const ConnectionCore *c) {
    const auto &addr = c->remote().address();
    // The smallest tuple loses. Counts are negated so that an address with 5 handshakes (-5) sorts
    // before one with 1 (-1), false sorts before true for validation, and the oldest receive time
    // comes first.
    return std::tuple(-static_cast<long>(per_address[addr]),
                      -static_cast<long>(per_network[network_of(addr)]), c->address_validated(),
                      c->last_received());
  };
  ConnectionCore *victim = nullptr;
  for (auto *c : open)
    if (!victim || claim(c) < claim(victim)) victim = c;
  if (!victim) return false;
  victim->refuse("too many handshakes");
  return true;
}

// Makes room by refusing one idle inbound connection. Those on which no stream was ever accepted
// go first, then those idle longest: one without streams and idle for a second goes before one
// that had streams and has been idle for an hour.
bool EndpointCore::evict_idle() {
  ConnectionCore *victim = nullptr;
  for (const auto &conn : connections_) {
    if (!conn->server() || !conn->idle()) continue;
    if (!victim || std::pair(conn->streams_accepted(), conn->idle_since()) <
                       std::pair(victim->streams_accepted(), victim->idle_since()))
      victim = conn.get();
  }
  if (!victim) return false;
  victim->refuse("too many connections");
  return true;
}

// Answers without keeping state: the token carries what on_datagram needs later. The new scid
// becomes the destination id of the dialler's next Initial, so the same value must go into both
// the token and the Retry packet.
void EndpointCore::send_retry(size_t sock, const UdpEndpoint &from, const ngtcp2_pkt_hd &hd) {
  ngtcp2_cid scid;
  scid.datalen = kCidLength;
  gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
  uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  const auto tokenlen = ngtcp2_crypto_generate_retry_token(
      token, retry_secret_.data(), retry_secret_.size(), hd.version,
      reinterpret_cast<const ngtcp2_sockaddr *>(from.data()),
      static_cast<ngtcp2_socklen>(from.size()), &scid, &hd.dcid, now_ns());
  if (tokenlen < 0) return;
  uint8_t buf[1280];
  const auto len = ngtcp2_crypto_write_retry(buf, sizeof buf, hd.version, &hd.scid, &scid, &hd.dcid,
                                             token, static_cast<size_t>(tokenlen));
  if (len > 0) send(sock, from, buf, static_cast<size_t>(len), 0);
}

void EndpointCore::refuse_initial(size_t sock, const UdpEndpoint &from, const ngtcp2_pkt_hd &hd) {
  uint8_t buf[1500];
  static const char kReason[] = "too many connections";
  // The close is built from the Initial's header alone, with the ids swapped for the way back. The
  // length leaves out the string's terminating zero.
  auto len = ngtcp2_crypto_write_connection_close(
      buf, sizeof buf, hd.version, &hd.scid, &hd.dcid, NGTCP2_CONNECTION_REFUSED,
      reinterpret_cast<const uint8_t *>(kReason), sizeof kReason - 1);
  if (len > 0) send(sock, from, buf, static_cast<size_t>(len), 0);
}

// False has two meanings. If the socket was already waiting, the data is not taken. If it blocks
// just now, the data is copied and sent again later. flush() checks write_blocked first so that
// its batch falls under the second case, while Retry and refusal packets may simply be lost.
bool EndpointCore::send(size_t sock, const UdpEndpoint &to, const uint8_t *data, size_t len,
                        size_t segment) {
  auto &b = blocked_[sock];
  if (b.waiting) return false;
  if (sockets_[sock]->send(to, data, len, segment)) return true;
  // Copied because the caller's buffer is reused before the socket becomes writable.
  b.packet.assign(data, data + len);
  b.to = to;
  b.segment = segment;
  b.waiting = true;
  sockets_[sock]->asio_socket().async_wait(
      asio::ip::udp::socket::wait_write, [w = weak_from_this(), sock](asio::error_code ec) {
        auto self = w.lock();
        if (!self) return;
        auto &bl = self->blocked_[sock];
        if (ec) {
          bl.waiting = false;
          return;
        }
        // Must be cleared before the resend, or send() would return at its first check and the
        // packet would be lost.
        bl.waiting = false;
        std::vector<uint8_t> pkt = std::move(bl.packet);
        // Still blocked: send() has stored the packet again and started a new wait, so the waiters
        // stay listed for that one.
        if (!self->send(sock, bl.to, pkt.data(), pkt.size(), bl.segment)) return;
        // The list is moved out first, because a flush that blocks again adds its connection to
        // bl.waiters while this loop runs.
        auto waiters = std::move(bl.waiters);
        bl.waiters.clear();
        for (auto &wc : waiters)
          if (auto c = wc.lock()) c->flush();
      });
  return false;
}

// Arranges a flush of c once the socket can send. If nothing is pending, no wake-up would come, so
// the flush is posted at once; posting also avoids calling flush() from within itself.
void EndpointCore::wait_writable(size_t sock, const std::shared_ptr<ConnectionCore> &c) {
  auto &b = blocked_[sock];
  if (!b.waiting) {
    asio::post(runner_->io(), [w = std::weak_ptr<ConnectionCore>(c)] {
      if (auto cc = w.lock()) cc->flush();
    });
    return;
  }
  // A connection may ask several times while the socket is blocked, but it needs only one flush.
  for (auto &wc : b.waiters)
    if (wc.lock() == c) return;
  b.waiters.push_back(c);
}

void EndpointCore::map_cid(const std::string &key, const std::shared_ptr<ConnectionCore> &c) {
  by_cid_[key] = c;
}

// Removes the entry only while it still belongs to c, so a late call cannot cut off another
// connection that has since taken the key.
void EndpointCore::unmap_cid(const std::string &key, const ConnectionCore *c) {
  auto it = by_cid_.find(key);
  if (it != by_cid_.end() && it->second.get() == c) by_cid_.erase(it);
}

// Forgets a connection that has ended. Its ids leave by_cid_ separately, through unmap_cid. The
// last one to go wakes close(), which waits for connections_ to become empty.
void EndpointCore::connection_dead(const std::shared_ptr<ConnectionCore> &c) {
  connections_.erase(c);
  incoming_signal_->notify();
  if (connections_.empty()) drained_signal_->notify();
}

asio::awaitable<Result<std::shared_ptr<ConnectionCore>>> EndpointCore::connect(
    EndpointAddr addr, std::string alpn, std::chrono::milliseconds timeout) {
  auto self = shared_from_this();
  if (closed_) co_return make_error("endpoint is closed");
  if (addr.id == id()) co_return make_error("cannot connect to our own endpoint id");
  if (alpn.empty() || alpn.size() > 255)
    co_return make_error("invalid ALPN: must be 1 to 255 bytes");
  // Every known address: the given ones, then what the lookups know; each once.
  std::vector<UdpEndpoint> targets = addr.direct;
  for (auto &rec : lookups_->resolve(addr.id))
    if (rec.addr.id == addr.id)
      targets.insert(targets.end(), rec.addr.direct.begin(), rec.addr.direct.end());
  if (targets.empty())
    co_return make_error("no addresses known for endpoint " + addr.id.short_text() +
                         " (relayed connections are not supported)");
  // Each address we have a socket for, in the order given.
  std::vector<std::pair<size_t, UdpEndpoint>> candidates;
  for (const auto &t : targets) {
    if (t.port() == 0) continue;
    if (std::any_of(candidates.begin(), candidates.end(),
                    [&](const auto &c) { return c.second == t; }))
      continue;
    // Takes the first socket of the same address family. An address whose family has no socket is
    // left out.
    for (size_t i = 0; i < sockets_.size(); ++i)
      if (t.address().is_v4() == sockets_[i]->local().address().is_v4()) {
        candidates.emplace_back(i, t);
        break;
      }
  }
  if (candidates.empty())
    co_return make_error("no socket for the addresses of endpoint " + addr.id.short_text());

  // Attempts start one after the other, kAttemptStagger apart (at once when every earlier
  // one has failed), and run side by side; the first completed handshake wins.
  const auto signal = std::make_shared<Signal>(runner_->executor());
  const auto end_at = std::chrono::steady_clock::now() + timeout;
  // The deadline, the stagger timer and the attempts all notify this one signal, so the single
  // wait at the end of the loop covers them, and each wake-up examines everything afresh.
  Deadline deadline(runner_->executor(), end_at, signal);
  std::vector<std::shared_ptr<ConnectionCore>> attempts;
  std::optional<Deadline> next_attempt;
  std::string failure;
  size_t started = 0;
  auto drop_others = [&](const std::shared_ptr<ConnectionCore> &keep) {
    for (auto &a : attempts)
      if (a != keep) a->close_app(0, "", CloseReason::Kind::LocallyClosed);
  };
  for (;;) {
    if (closed_) {
      for (auto &a : attempts) a->abandon();
      co_return make_error("endpoint is closed");
    }
    bool pending = false;
    // Success is looked for before the deadline, so a handshake that completes just as the time
    // runs out still counts.
    for (auto &a : attempts) {
      if (a->state() == ConnectionCore::State::Open) {
        drop_others(a);
        co_return a;
      }
      if (a->state() == ConnectionCore::State::Handshake) pending = true;
    }
    if (deadline.expired()) {
      for (auto &a : attempts) a->abandon();
      co_return make_error("handshake timed out");
    }
    // With three silent addresses, attempts start at 0, 250 and 500 ms. If the first fails after
    // 100 ms, nothing is pending and the second starts right then.
    const bool due = !next_attempt || next_attempt->expired() || !pending;
    if (started < candidates.size() && due) {
      const auto &[sock, target] = candidates[started++];
      auto c = std::make_shared<ConnectionCore>(self, false, sock, signal);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end_at - std::chrono::steady_clock::now());
      // Time has passed since the deadline check, so the remainder may have reached zero or below;
      // the handshake gets at least 1 ms.
      if (auto st = c->init_client(target, addr.id, alpn, std::max(left, 1ms)); !st.ok()) {
        c->abandon();
        if (failure.empty()) failure = st.error();
        continue;
      }
      connections_.insert(c);
      attempts.push_back(c);
      // Sends the first packet. Until it goes out the peer knows nothing of us, so no arriving
      // packet would trigger a flush.
      c->flush();
      next_attempt.emplace(runner_->executor(), std::chrono::steady_clock::now() + kAttemptStagger,
                           signal);
      continue;
    }
    if (!pending && started == candidates.size()) {
      // Every attempt failed: report the first failure a peer gave.
      for (auto &a : attempts)
        if (a->state() != ConnectionCore::State::Handshake) {
          // An attempt that got as far as running replaces a local set-up error noted earlier.
          failure = a->failure_text();
          break;
        }
      co_return make_error(failure.empty() ? "connection lost" : failure);
    }
    co_await signal->wait();
  }
}

// Returns the oldest queued connection, which may still be in its handshake, or null once the
// endpoint is closed and the queue is empty.
asio::awaitable<std::shared_ptr<ConnectionCore>> EndpointCore::accept() {
  auto self = shared_from_this();
  for (;;) {
    if (!incoming_.empty()) {
      auto c = incoming_.front();
      incoming_.pop_front();
      co_return c;
    }
    if (closed_) co_return nullptr;
    co_await incoming_signal_->wait();
  }
}

asio::awaitable<void> EndpointCore::close() {
  auto self = shared_from_this();
  // The exchange lets exactly one caller do the work, even if several close at the same time.
  if (!closed_.exchange(true)) {
    auto hooks = std::move(on_close_);
    on_close_.clear();
    for (auto &fn : hooks) fn();
    incoming_signal_->notify();
    // Works on a copy, because a connection that ends calls connection_dead, which erases it from
    // connections_.
    std::vector<std::shared_ptr<ConnectionCore>> all(connections_.begin(), connections_.end());
    for (auto &c : all) c->close_app(0, "endpoint closed", CloseReason::Kind::EndpointClosed);
    Deadline drain(runner_->executor(), std::chrono::steady_clock::now() + options_.close_drain,
                   drained_signal_);
    while (!connections_.empty() && !drain.expired()) co_await drained_signal_->wait();
    // Whatever has not finished within close_drain is abandoned without further waiting.
    all.assign(connections_.begin(), connections_.end());
    for (auto &c : all) c->abandon();
    connections_.clear();
    incoming_.clear();
    by_cid_.clear();
    // The sockets close only now, since the closing messages of the connections had to go out
    // through them. This also ends receive loops still waiting for data.
    for (auto &s : sockets_) s->close();
    for (auto &b : blocked_) b.waiters.clear();
    lookups_->clear();
    // Set before the notification, so that other callers of close() find it true when they wake.
    close_done_ = true;
    drained_signal_->notify();
  }
  // A second close waits for the first to finish.
  while (!close_done_) co_await drained_signal_->wait();
}

}  // namespace quelt::transport::detail
