/*
 * Implements the public endpoint handle over a shared EndpointCore. Handles share one Owner, and
 * connect, accept and close hop to the core's runner thread through Runner::call and resume on the
 * caller's executor, while the plain getters go straight to the core. A default-constructed
 * Endpoint has no owner and answers with empty values, errors or closed. Connections are handed
 * out as ConnHandle objects made from the connection and the runner.
 */
#include "transport/endpoint.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <cstring>
#include <future>

#include "transport/detail/endpoint_core.hpp"
#include "transport/detail/handles.hpp"

namespace quelt::transport {

// The owner closes the endpoint when the last Endpoint handle goes.
struct Endpoint::Owner {
  std::shared_ptr<detail::EndpointCore> core;
  ~Owner() {
    if (!core || core->closed()) return;
    auto &runner = core->runner();
    // On the runner's own thread a wait would block the very loop that has to run close(), so the
    // close is left to finish detached.
    if (runner.on_thread()) {
      asio::co_spawn(runner.io(), core->close(), asio::detached);
      return;
    }
    // Shared with the completion handler, which may still run after the wait below has timed out.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    asio::co_spawn(runner.io(), core->close(), [done](std::exception_ptr) { done->set_value(); });
    // Bounded so that a stuck close cannot hang the destructor here: a close_drain of 3 s waits at
    // most 5 s.
    fut.wait_for(core->options().close_drain + std::chrono::seconds(2));
  }
};

Status check_user_data(std::string_view text) {
  if (text.size() > 245) return make_error("user data must be at most 245 bytes");
  // Space (0x20) and tilde (0x7e) pass, while DEL and bytes of 0x80 or more, so UTF-8 beyond
  // ASCII, fail. Empty text passes.
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e) return make_error("user data must be printable ASCII");
  return {};
}

Result<Endpoint> Endpoint::bind(EndpointOptions options) {
  QUELT_TRY(core, detail::EndpointCore::create(std::move(options)));
  Endpoint ep;
  ep.owner_ = std::make_shared<Owner>();
  ep.owner_->core = core;
  return ep;
}

std::shared_ptr<detail::EndpointCore> Endpoint::core() const {
  return owner_ ? owner_->core : nullptr;
}

EndpointId Endpoint::id() const {
  return owner_ ? owner_->core->id() : EndpointId{};
}

std::vector<UdpEndpoint> Endpoint::bound_sockets() const {
  return owner_ ? owner_->core->bound() : std::vector<UdpEndpoint>{};
}

namespace {
// Addresses of the machine's interfaces that are up, without loopback and IPv6 link-local
// addresses (those need a scope the peer cannot use).
std::vector<asio::ip::address> interface_addresses(bool v4) {
  std::vector<asio::ip::address> out;
  ifaddrs *list = nullptr;
  // On failure the list is empty, and addr() then has no entry for a wildcard socket.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    // ifa_addr may be null for an interface without an address.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (v4 && i->ifa_addr->sa_family == AF_INET) {
      auto *sa = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sa->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(b));
    } else if (!v4 && i->ifa_addr->sa_family == AF_INET6) {
      auto *sa = reinterpret_cast<sockaddr_in6 *>(i->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sa->sin6_addr, 16);
      asio::ip::address_v6 a(b);
      if (!a.is_link_local()) out.emplace_back(a);
    }
  }
  freeifaddrs(list);
  return out;
}
}  // namespace

EndpointAddr Endpoint::addr() const {
  EndpointAddr a;
  if (!owner_) return a;
  a.id = id();
  for (const auto &b : bound_sockets()) {
    // A wildcard address is no use to a peer, so it is replaced by the interface addresses of its
    // family, with the socket's port: two such addresses give two entries.
    if (!b.address().is_unspecified()) {
      a.direct.push_back(b);
      continue;
    }
    for (const auto &ip : interface_addresses(b.address().is_v4()))
      a.direct.emplace_back(ip, b.port());
  }
  return a;
}

const RelayMode &Endpoint::relay_mode() const {
  // Static, since the function returns a reference and without an owner there is no core to refer
  // into.
  static const RelayMode kNone;
  return owner_ ? owner_->core->options().relay : kNone;
}

const std::optional<std::string> &Endpoint::user_data() const {
  static const std::optional<std::string> kNone;
  return owner_ ? owner_->core->options().user_data : kNone;
}

std::vector<std::string> Endpoint::alpns() const {
  return owner_ ? owner_->core->alpns() : std::vector<std::string>{};
}

void Endpoint::set_alpns(std::vector<std::string> alpns) {
  if (owner_) owner_->core->set_alpns(std::move(alpns));
}

Result<std::shared_ptr<AddressLookupSet>> Endpoint::address_lookup() const {
  if (!owner_ || owner_->core->closed()) return make_error("endpoint is closed");
  return owner_->core->lookups();
}

asio::awaitable<bool> Endpoint::wait_online(std::chrono::milliseconds limit) {
  // No relay is ever reached, so the endpoint never has a home relay.
  asio::steady_timer t(co_await asio::this_coro::executor, limit);
  asio::error_code ec;
  // redirect_error puts a cancelled wait into ec, so the wait itself does not throw.
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return false;
}

namespace {
using CorePtr = std::shared_ptr<detail::EndpointCore>;

asio::awaitable<Result<Connection>> do_connect(CorePtr core, EndpointAddr addr, std::string alpn,
                                               std::chrono::milliseconds timeout) {
  QUELT_CO_TRY(c, co_await core->connect(std::move(addr), std::move(alpn), timeout));
  co_return Connection(std::make_shared<detail::ConnHandle>(c, core->runner_ptr()));
}

asio::awaitable<std::optional<Incoming>> do_accept(CorePtr core) {
  auto c = co_await core->accept();
  if (!c) co_return std::nullopt;
  co_return Incoming(std::make_shared<detail::ConnHandle>(c, core->runner_ptr()));
}

asio::awaitable<void> do_close(CorePtr core) {
  co_await core->close();
}
}  // namespace

asio::awaitable<Result<Connection>> Endpoint::connect(EndpointAddr addr, std::string alpn,
                                                      std::chrono::milliseconds timeout) {
  if (!owner_) co_return make_error("endpoint is closed");
  // The local copy keeps the core alive across the suspension even if this handle goes meanwhile.
  auto core = owner_->core;
  co_return co_await core->runner().call(&do_connect, core, std::move(addr), std::move(alpn),
                                         timeout);
}

asio::awaitable<std::optional<Incoming>> Endpoint::accept() {
  if (!owner_) co_return std::nullopt;
  auto core = owner_->core;
  co_return co_await core->runner().call(&do_accept, core);
}

asio::awaitable<void> Endpoint::close() {
  if (!owner_) co_return;
  auto core = owner_->core;
  co_await core->runner().call(&do_close, core);
}

bool Endpoint::closed() const {
  return !owner_ || owner_->core->closed();
}

size_t Endpoint::unread_bytes() const {
  // The meter is atomic, so reading it needs no hop to the runner. It counts buffer allocations,
  // which can exceed the bytes still unread.
  return owner_ ? owner_->core->unread_meter()->now.load() : 0;
}

size_t Endpoint::unread_bytes_peak() const {
  return owner_ ? owner_->core->unread_meter()->peak.load() : 0;
}

}  // namespace quelt::transport
