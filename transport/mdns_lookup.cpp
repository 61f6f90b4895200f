/*
 * Announces this endpoint over multicast DNS and reports the peers that do the same. create()
 * starts an agent whose instance label is the endpoint id, with any user data in a TXT string;
 * translate() does the reverse for the agent's events. subscribe() passes changes on through a
 * coroutine, while resolve() reads the agent's current snapshot and sends no query of its own.
 * Closing the endpoint or destroying the lookup stops the agent.
 */
#include "transport/mdns_lookup.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "transport/detail/endpoint_core.hpp"

namespace quelt::transport {

namespace {
constexpr std::string_view kUserDataKey = "user-data=";

// Empty for names that are not endpoint ids and for ourselves. An Expired event carries the id
// alone.
std::optional<MdnsEvent> translate(const mdns::ServiceEvent &e, const EndpointId &self) {
  auto id = endpoint_id_of_instance(e.instance);
  if (!id || *id == self) return std::nullopt;
  MdnsEvent out;
  out.id = *id;
  if (e.kind == mdns::ServiceEvent::Kind::Removed) {
    out.kind = MdnsEvent::Kind::Expired;
    return out;
  }
  out.kind = MdnsEvent::Kind::Discovered;
  for (const auto &a : e.addresses) out.addrs.emplace_back(a, e.port);
  for (const auto &t : e.txt)
    if (t.rfind(kUserDataKey, 0) == 0) out.user_data = t.substr(kUserDataKey.size());
  return out;
}

using Channel = EventStream<MdnsEvent>::Channel;

asio::awaitable<void> forward(EventStream<mdns::ServiceEvent> in, std::shared_ptr<Channel> out,
                              EndpointId self) {
  // try_send() does not wait, so a subscriber that lags can miss events. The input ends when the
  // agent stops, which closes the output too.
  while (auto e = co_await in.next())
    if (auto m = translate(*e, self)) out->try_send(asio::error_code{}, *m);
  out->close();
}
}  // namespace

std::optional<EndpointId> endpoint_id_of_instance(std::string_view instance_name) {
  auto label = mdns::first_label(instance_name);
  if (label.size() != 52) return std::nullopt;  // 32 bytes in unpadded base32
  auto id = EndpointId::parse(label);
  if (!id.ok()) return std::nullopt;
  return *id;
}

Result<std::shared_ptr<MdnsLookup>> MdnsLookup::create(const Endpoint &endpoint,
                                                       mdns::Timing timing) {
  auto core = endpoint.core();
  if (!core || core->closed()) return make_error("endpoint is closed");
  mdns::Announcement ann;
  ann.instance_label = endpoint.id().to_base32();
  const auto bound = endpoint.bound_sockets();
  for (const auto &b : bound)
    if (b.address().is_v4()) {
      // The agent announces IPv4 addresses alone, so the port of an IPv4 socket is preferred.
      ann.port = b.port();
      break;
    }
  if (ann.port == 0 && !bound.empty()) ann.port = bound.front().port();
  if (const auto &ud = endpoint.user_data()) ann.txt.push_back(std::string(kUserDataKey) + *ud);
  QUELT_TRY(agent,
            mdns::Agent::start(core->runner_ptr(), std::string(kMdnsServiceType), ann, timing));
  std::shared_ptr<MdnsLookup> l(new MdnsLookup());
  l->runner_ = core->runner_ptr();
  l->agent_ = agent;
  l->self_ = endpoint.id();
  // Captures the agent, not the lookup, which may be gone by then; a repeated stop() does nothing.
  core->on_close([a = agent] { a->stop(); });
  return l;
}

MdnsLookup::~MdnsLookup() {
  shutdown();
}

void MdnsLookup::shutdown() {
  if (agent_) agent_->stop();
}

EventStream<MdnsEvent> MdnsLookup::subscribe() {
  auto ch = std::make_shared<Channel>(event_channel_executor(), 64);
  // The coroutine gets no pointer to the lookup, so it may outlive it.
  asio::co_spawn(runner_->io(), forward(agent_->subscribe(), ch, self_), asio::detached);
  return EventStream<MdnsEvent>(ch);
}

std::vector<LookupRecord> MdnsLookup::resolve(const EndpointId &id) {
  std::vector<LookupRecord> out;
  for (const auto &e : agent_->resolved()) {
    auto m = translate(e, self_);
    if (m && m->id == id && !m->addrs.empty())
      out.push_back(LookupRecord{EndpointAddr{id, std::nullopt, m->addrs}, "mdns"});
  }
  return out;
}

}  // namespace quelt::transport
