#include "transport/detail/endpoint_core.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <asio/detached.hpp>

#include "base/log.hpp"

namespace quelt::transport::detail {

namespace {
constexpr size_t kCidLength = 16;
const char *kLogTarget = "quelt_transport";
}  // namespace

uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

Result<std::shared_ptr<EndpointCore>> EndpointCore::create(EndpointOptions options) {
  if (options.user_data)
    if (auto st = check_user_data(*options.user_data); !st) return std::move(st).take_error();
  for (const auto &a : options.alpns)
    if (a.empty() || a.size() > 255) return make_error("invalid ALPN: must be 1 to 255 bytes");
  if (options.relay.enabled && options.relay.relays.empty())
    return make_error("relay list is empty");
  std::shared_ptr<EndpointCore> ep(new EndpointCore());
  auto tls = TlsIdentity::create(options.secret_key);
  if (!tls) return std::move(tls).take_error();
  ep->tls_ = *tls;
  ep->runner_ = Runner::start();
  std::string errors;
  for (const auto &bind : {options.bind_v4, options.bind_v6}) {
    if (!bind) continue;
    auto sock = std::make_unique<UdpSocket>(ep->runner_->io());
    auto st = sock->open(UdpEndpoint(*bind, 0));
    if (!st) {
      errors += (errors.empty() ? "" : "; ") + st.error();
      continue;
    }
    ep->bound_.push_back(sock->local());
    ep->sockets_.push_back(std::move(sock));
  }
  if (ep->sockets_.empty()) return make_error(errors.empty() ? "no socket to bind" : errors);
  ep->blocked_.resize(ep->sockets_.size());
  ep->touched_.resize(ep->sockets_.size());
  ep->alpns_ = options.alpns;
  ep->options_ = std::move(options);
  ep->incoming_signal_ = std::make_shared<Signal>(ep->runner_->executor());
  ep->drained_signal_ = std::make_shared<Signal>(ep->runner_->executor());
  ep->txbuf_.resize(64 * 1024);
  ep->start();
  return ep;
}

EndpointCore::~EndpointCore() {
  for (auto &s : sockets_) s->close();
}

std::vector<std::string> EndpointCore::alpns() const {
  std::lock_guard lk(alpn_mu_);
  return alpns_;
}

void EndpointCore::set_alpns(std::vector<std::string> alpns) {
  std::lock_guard lk(alpn_mu_);
  alpns_ = std::move(alpns);
}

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
    co_await sock.asio_socket().async_wait(asio::ip::udp::socket::wait_read,
                                           asio::redirect_error(asio::use_awaitable, ec));
    if (closed_ || !sock.is_open() || ec == asio::error::operation_aborted) break;
    if (ec) continue;
    touched.clear();
    sock.receive_ready([&](const UdpEndpoint &from, const uint8_t *d,
                           size_t n) { on_datagram(index, from, d, n); },
                       8);
    for (auto &c : touched) c->flush();
    touched.clear();
  }
}

void EndpointCore::on_datagram(size_t sock, const UdpEndpoint &from, const uint8_t *d, size_t n) {
  ngtcp2_version_cid vc;
  const int rv = ngtcp2_pkt_decode_version_cid(&vc, d, n, kCidLength);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (closed_) return;
    const uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    uint8_t buf[256];
    uint8_t rnd = 0;
    gnutls_rnd(GNUTLS_RND_NONCE, &rnd, 1);
    auto len = ngtcp2_pkt_write_version_negotiation(buf, sizeof buf, rnd, vc.scid, vc.scidlen,
                                                    vc.dcid, vc.dcidlen, versions, 1);
    if (len > 0) send(sock, from, buf, static_cast<size_t>(len), 0);
    return;
  }
  if (rv != 0) return;
  std::shared_ptr<ConnectionCore> c;
  if (auto it = by_cid_.find(std::string(reinterpret_cast<const char *>(vc.dcid), vc.dcidlen));
      it != by_cid_.end()) {
    c = it->second;
  } else {
    if (closed_) return;
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, d, n) != 0) return;        // only a client Initial opens a connection
    if (incoming_.size() >= options_.incoming_queue)  // attempts that failed while queued
      std::erase_if(incoming_,
                    [](const auto &q) { return q->state() == ConnectionCore::State::Dead; });
    if (inbound_alive_ >= options_.max_inbound_connections ||
        incoming_.size() >= options_.incoming_queue) {
      refuse_initial(sock, from, hd);
      return;
    }
    c = std::make_shared<ConnectionCore>(shared_from_this(), true, sock);
    if (auto st = c->init_server(from, hd); !st) {
      QLOG_DEBUG(kLogTarget, "inbound connection set-up failed: {}", st.error());
      c->abandon();
      return;
    }
    connections_.insert(c);
    ++inbound_alive_;
    c->queued = true;
    incoming_.push_back(c);
    incoming_signal_->notify();
  }
  c->on_packet(from, d, n);
  auto &touched = touched_[sock];
  if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(c);
}

void EndpointCore::refuse_initial(size_t sock, const UdpEndpoint &from, const ngtcp2_pkt_hd &hd) {
  uint8_t buf[1500];
  static const char kReason[] = "too many connections";
  auto len = ngtcp2_crypto_write_connection_close(
      buf, sizeof buf, hd.version, &hd.scid, &hd.dcid, NGTCP2_CONNECTION_REFUSED,
      reinterpret_cast<const uint8_t *>(kReason), sizeof kReason - 1);
  if (len > 0) send(sock, from, buf, static_cast<size_t>(len), 0);
}

bool EndpointCore::send(size_t sock, const UdpEndpoint &to, const uint8_t *data, size_t len,
                        size_t segment) {
  auto &b = blocked_[sock];
  if (b.waiting) return false;
  if (sockets_[sock]->send(to, data, len, segment)) return true;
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
        bl.waiting = false;
        std::vector<uint8_t> pkt = std::move(bl.packet);
        if (!self->send(sock, bl.to, pkt.data(), pkt.size(), bl.segment)) return;
        auto waiters = std::move(bl.waiters);
        bl.waiters.clear();
        for (auto &wc : waiters)
          if (auto c = wc.lock()) c->flush();
      });
  return false;
}

void EndpointCore::wait_writable(size_t sock, const std::shared_ptr<ConnectionCore> &c) {
  auto &b = blocked_[sock];
  if (!b.waiting) {
    asio::post(runner_->io(), [w = std::weak_ptr<ConnectionCore>(c)] {
      if (auto cc = w.lock()) cc->flush();
    });
    return;
  }
  for (auto &wc : b.waiters)
    if (wc.lock() == c) return;
  b.waiters.push_back(c);
}

void EndpointCore::map_cid(const std::string &key, const std::shared_ptr<ConnectionCore> &c) {
  by_cid_[key] = c;
}

void EndpointCore::unmap_cid(const std::string &key, const ConnectionCore *c) {
  auto it = by_cid_.find(key);
  if (it != by_cid_.end() && it->second.get() == c) by_cid_.erase(it);
}

void EndpointCore::connection_dead(const std::shared_ptr<ConnectionCore> &c) {
  if (connections_.erase(c) && c->server() && inbound_alive_ > 0) --inbound_alive_;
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
  std::vector<UdpEndpoint> targets = addr.direct;
  if (targets.empty())
    for (auto &rec : lookups_->resolve(addr.id))
      if (rec.addr.id == addr.id)
        targets.insert(targets.end(), rec.addr.direct.begin(), rec.addr.direct.end());
  if (targets.empty())
    co_return make_error("no addresses known for endpoint " + addr.id.short_text() +
                         " (relayed connections are not supported)");
  // The first address whose family we have a socket for; IPv4 sockets come first.
  std::optional<size_t> sock;
  UdpEndpoint target;
  for (size_t i = 0; i < sockets_.size() && !sock; ++i)
    for (const auto &t : targets)
      if (t.address().is_v4() == sockets_[i]->local().address().is_v4() && t.port() != 0) {
        sock = i;
        target = t;
        break;
      }
  if (!sock)
    co_return make_error("no socket for the addresses of endpoint " + addr.id.short_text());
  auto c = std::make_shared<ConnectionCore>(self, false, *sock);
  if (auto st = c->init_client(target, addr.id, alpn, timeout); !st) {
    c->abandon();
    co_return std::move(st).take_error();
  }
  connections_.insert(c);
  c->flush();
  Deadline deadline(runner_->executor(), std::chrono::steady_clock::now() + timeout, c->signal());
  while (c->state() == ConnectionCore::State::Handshake) {
    if (deadline.expired() || closed_) {
      c->abandon();
      co_return make_error(closed_ ? "endpoint is closed" : "handshake timed out");
    }
    co_await c->signal()->wait();
  }
  if (c->state() != ConnectionCore::State::Open) co_return make_error(c->failure_text());
  co_return c;
}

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
  if (!closed_.exchange(true)) {
    auto hooks = std::move(on_close_);
    on_close_.clear();
    for (auto &fn : hooks) fn();
    incoming_signal_->notify();
    std::vector<std::shared_ptr<ConnectionCore>> all(connections_.begin(), connections_.end());
    for (auto &c : all) c->close_app(0, "endpoint closed", CloseReason::Kind::EndpointClosed);
    Deadline drain(runner_->executor(), std::chrono::steady_clock::now() + options_.close_drain,
                   drained_signal_);
    while (!connections_.empty() && !drain.expired()) co_await drained_signal_->wait();
    all.assign(connections_.begin(), connections_.end());
    for (auto &c : all) c->abandon();
    connections_.clear();
    incoming_.clear();
    by_cid_.clear();
    for (auto &s : sockets_) s->close();
    for (auto &b : blocked_) b.waiters.clear();
    lookups_->clear();
    close_done_ = true;
    drained_signal_->notify();
  }
  // A second close waits for the first to finish.
  while (!close_done_) co_await drained_signal_->wait();
}

}  // namespace quelt::transport::detail
