// The op bind: keep or replace the bound endpoint, and build a new one.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "peer/bind_rules.hpp"
#include "peer/head_args.hpp"
#include "peer/lan_discovery.hpp"
#include "peer/ops.hpp"

namespace quelt::peer {

namespace {

// The port is that of an IPv4 socket and is null when the endpoint has none, so callers must
// accept null.
OpReply bind_reply(const BoundEndpoint &b) {
  Json head = Json::object();
  head["endpointId"] = b.endpoint.id().to_text();
  if (auto port = b.bound_port())
    head["port"] = *port;
  else
    head["port"] = nullptr;
  return OpReply{std::move(head), {}};
}

asio::awaitable<Result<std::shared_ptr<BoundEndpoint>>> bind_endpoint(
    Dispatcher &d, const transport::SecretKey &key, BindSwitches sw) {
  const PeerSettings &s = d.settings();
  transport::EndpointOptions o;
  o.secret_key = key;
  // A LAN-only endpoint uses no relay, so the configured relay URLs are not even parsed; in the
  // other case one bad URL fails the bind before a socket is opened.
  if (sw.lan_only) {
    o.preset = transport::EndpointOptions::Preset::Minimal;
    o.relay = transport::RelayMode::disabled();
  } else {
    o.preset = transport::EndpointOptions::Preset::Public;
    QUELT_CO_TRY(relays, relay_map(s.relay_urls));
    o.relay = transport::RelayMode::custom(std::move(relays));
  }
  QUELT_CO_CHECK(transport::check_user_data(kLookupUserData));
  o.user_data = std::string(kLookupUserData);
  o.alpns = {std::string(kSyncAlpn)};
  o.bind_v4 = s.bind_v4;
  o.bind_v6 = s.bind_v6;
  o.refused_stream_code = kStreamRefused;
  auto ep = transport::Endpoint::bind(std::move(o));
  if (!ep.ok()) co_return make_error("Could not bind the Iroh endpoint: " + ep.error());

  // From here on nothing fails the bind: missing LAN hints, mDNS or a home relay are logged, and
  // the endpoint is returned without them.
  auto b = std::make_shared<BoundEndpoint>(key, std::move(ep).value(), d.executor(), s.finish_wait);
  b->lan_only = sw.lan_only;
  if (auto set = b->endpoint.address_lookup(); !set.ok())
    QLOG_WARN(kLogTarget, "iroh: no address lookup for LAN hints: {}", set.error());
  else
    (*set)->add(b->lan_hints);

  // Browsing and the mDNS lookup are independent, and either may fail while the other goes on.
  if (sw.mdns) {
    auto browser = start_lan_browser(s, d.executor(), b->endpoint.id(), b->lan_hints);
    if (browser.ok())
      b->lan_browser = std::move(browser).value();
    else
      QLOG_WARN(kLogTarget, "iroh: DNS-SD browsing is not available: {}", browser.error());
    auto lookup =
        s.lan.mdns_lookup ? s.lan.mdns_lookup(b->endpoint) : transport_mdns_lookup(b->endpoint);
    if (!lookup.ok()) {
      QLOG_WARN(kLogTarget, "iroh: mDNS is not available: {}", lookup.error());
    } else if (auto set = b->endpoint.address_lookup(); !set.ok()) {
      QLOG_WARN(kLogTarget, "iroh: no address lookup for mDNS: {}", set.error());
    } else {
      // Subscribing has to come before the next statement, which moves the lookup away.
      asio::co_spawn(d.executor(), watch_mdns_peers((*lookup)->subscribe(), b->lan_peers),
                     asio::detached);
      (*set)->add(std::move(lookup).value());
      // Set only once the lookup is in place, so it records what works and not what was asked. A
      // later bind that asks for mDNS then replaces an endpoint where it failed, which tries it
      // again.
      b->mdns_active = true;
    }
  }

  if (!sw.lan_only) {
    // Waits at most home_relay_wait; running out of time only means that the endpoint starts
    // without a relay.
    const bool online = co_await b->endpoint.wait_online(s.home_relay_wait);
    if (!online)
      QLOG_WARN(kLogTarget, "iroh: no home relay within {}s, continuing (LAN only for now)",
                std::chrono::duration_cast<std::chrono::seconds>(s.home_relay_wait).count());
  }
  QLOG_INFO(kLogTarget, "iroh: bound {} (mdns: {}, sockets: {})", b->endpoint.id().to_text(),
            b->mdns_active ? "true" : "false", socket_list_text(b->endpoint.bound_sockets()));
  co_return b;
}

}  // namespace

// The key goes from the request straight into `raw`, the one copy made here, wiped at once.
asio::awaitable<Result<OpReply>> op_bind(Dispatcher &d, const Json &head, ByteView payload) {
  QUELT_CO_CHECK(check_secret_key_length(payload));
  std::array<std::uint8_t, kSecretKeyLength> raw{};
  std::copy(payload.begin(), payload.end(), raw.begin());
  const transport::SecretKey key(raw);
  // sodium_memzero is used because a compiler may drop a plain memset of an array that is not read
  // again.
  sodium_memzero(raw.data(), raw.size());
  const BindSwitches sw{flag_or(head, "mdns", true), flag_or(head, "lanOnly", false)};

  // Held until the op ends, across closing and binding, so a second bind that takes this lock sees
  // the finished slot and not a half-replaced one.
  auto guard = co_await d.lock().lock();
  std::shared_ptr<BoundEndpoint> &slot = d.slot();
  if (slot) {
    const BoundShape shape{slot->secret_key == key, slot->mdns_active, slot->lan_only};
    if (keeps_endpoint(shape, sw)) {
      // A kept endpoint still drops its streams and listeners, so a repeated bind starts afresh
      // with the same id and sockets.
      QUELT_CO_CHECK(slot->close_all());
      co_return bind_reply(*slot);
    }
    if (slot->lan_browser) slot->lan_browser->shutdown();
    (void)slot->close_all();
    // The old endpoint is closed before the new one is bound, since both may ask for the same
    // configured addresses. If the new bind fails, the slot stays empty and the old endpoint does
    // not come back.
    co_await slot->endpoint.close();
    slot.reset();
  }
  QUELT_CO_TRY(made, co_await bind_endpoint(d, key, sw));
  slot = std::move(made);
  co_return bind_reply(*slot);
}

}  // namespace quelt::peer
