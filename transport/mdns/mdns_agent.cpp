/*
 * Sends and receives multicast DNS on one socket, with two coroutines on the runner sharing the
 * state. One decodes datagrams, answers queries for the announced instance and feeds responses to
 * the cache; the other sends announcements and queries when due and expires old records on each
 * tick. Both publish through emit(), whose lock lets other threads call subscribe() and
 * resolved(). The socket, the cache and stopped_ have no lock, so once the loops are started they
 * must be touched only from work on the runner.
 */
#include "transport/mdns/mdns_agent.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>

#include "base/log.hpp"

namespace quelt::transport::mdns {

namespace {
const asio::ip::address_v4 kGroup = asio::ip::make_address_v4("224.0.0.251");
constexpr uint16_t kPort = 5353;
const char *kLogTarget = "quelt_transport::mdns";
}  // namespace

std::vector<asio::ip::address_v4> multicast_interfaces() {
  std::vector<asio::ip::address_v4> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
    auto *sa = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &sa->sin_addr, 4);
    out.emplace_back(b);
  }
  freeifaddrs(list);
  return out;
}

Agent::Agent(std::shared_ptr<detail::Runner> runner, std::string service,
             std::optional<Announcement> announce, Timing timing)
    : runner_(std::move(runner)),
      service_(std::move(service)),
      announce_(std::move(announce)),
      timing_(timing),
      socket_(runner_->io()),
      timer_(runner_->io()),
      cache_(service_) {
  // Label "abc" with service "_x._udp.local." gives instance "abc._x._udp.local." and host
  // "abc.local.". Without an announcement both stay empty, so code that compares against them
  // checks announce_ first.
  if (announce_) {
    instance_ = announce_->instance_label + "." + service_;
    host_ = announce_->instance_label + ".local.";
  }
}

Agent::~Agent() = default;

Result<std::shared_ptr<Agent>> Agent::start(std::shared_ptr<detail::Runner> runner,
                                            std::string service_type,
                                            std::optional<Announcement> announce, Timing timing) {
  if (service_type.empty() || service_type.back() != '.') service_type += '.';
  std::shared_ptr<Agent> a(
      new Agent(std::move(runner), std::move(service_type), std::move(announce), timing));
  a->interfaces_ = multicast_interfaces();
  if (a->interfaces_.empty()) return make_error("no multicast-capable IPv4 network interface");
  asio::error_code ec;
  auto &s = a->socket_;
  s.open(asio::ip::udp::v4(), ec);
  if (ec) return make_error("mDNS socket: " + ec.message());
  // Must precede bind(), which otherwise fails while another mDNS program on the host holds the
  // port.
  s.set_option(asio::ip::udp::socket::reuse_address(true), ec);
  int one = 1;
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  s.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), kPort), ec);
  if (ec) return make_error("mDNS socket: cannot bind port 5353: " + ec.message());
  size_t joined = 0;
  // One failed join is tolerated as long as another succeeds; the interface stays in interfaces_,
  // so send() still tries it.
  for (const auto &ifa : a->interfaces_) {
    asio::error_code jec;
    s.set_option(asio::ip::multicast::join_group(kGroup, ifa), jec);
    if (!jec) ++joined;
  }
  if (joined == 0) return make_error("mDNS: cannot join the multicast group on any interface");
  // Lets programs on this same host hear us, but also returns our own messages, which is why
  // emit() filters out our instance.
  s.set_option(asio::ip::multicast::enable_loopback(true), ec);
  s.set_option(asio::ip::multicast::hops(255), ec);
  asio::co_spawn(a->runner_->io(), a->receive_loop(), asio::detached);
  asio::co_spawn(a->runner_->io(), a->timer_loop(), asio::detached);
  return a;
}

EventStream<ServiceEvent> Agent::subscribe() {
  auto published = published_.lock();
  // Under the same lock as emit(): no event falls between the snapshot and the stream.
  return published->events.subscribe(runner_->executor(), 256, published->resolved);
}

std::vector<ServiceEvent> Agent::resolved() const {
  return published_.lock()->resolved;
}

// Posted so that do_stop() runs on the runner like the loops. The call can return before the
// goodbye is sent; the captured pointer keeps the agent alive until then.
void Agent::stop() {
  runner_->post([self = shared_from_this()] { self->do_stop(); });
}

void Agent::do_stop() {
  if (stopped_) return;
  // Has to come before stopped_ is set, since send() does nothing afterwards.
  if (announce_) send(announcement(0));  // goodbye
  stopped_ = true;
  asio::error_code ec;
  // Closing the socket and cancelling the timer wake the two loops, which then see stopped_ and
  // return.
  socket_.close(ec);
  timer_.cancel();
  auto published = published_.lock();
  published->events.close();
  published->resolved.clear();
}

void Agent::send(const Message &m) {
  if (stopped_ || !socket_.is_open()) return;
  auto bytes = encode(m);
  if (!bytes.ok()) {
    QLOG_DEBUG(kLogTarget, "mDNS message not encodable: {}", bytes.error());
    return;
  }
  for (const auto &ifa : interfaces_) {
    asio::error_code ec;
    // The socket has one outbound interface at a time, so it is switched before each send. Errors
    // are dropped so that the remaining interfaces still get the message.
    socket_.set_option(asio::ip::multicast::outbound_interface(ifa), ec);
    socket_.send_to(asio::buffer(*bytes), asio::ip::udp::endpoint(kGroup, kPort), 0, ec);
  }
}

Message Agent::announcement(uint32_t ttl) const {
  Message m;
  m.response = true;
  // The PTR name is shared by all instances of the service, so its cache-flush flag stays false;
  // setting it would tell receivers to discard other peers' PTR records.
  Record ptr{service_, kPtr, false, ttl, instance_, 0, {}, {}};
  Record srv{instance_, kSrv, true, ttl, host_, announce_->port, {}, {}};
  Record txt{instance_, kTxt, true, ttl, "", 0, announce_->txt, {}};
  m.records = {ptr, srv, txt};
  for (size_t i = 0; i < interfaces_.size(); ++i)
    m.records.push_back(Record{host_, kA, true, ttl, "", 0, {}, interfaces_[i]});
  return m;
}

Message Agent::query() const {
  Message m;
  m.questions.push_back(Question{service_, kPtr, false});
  return m;
}

asio::awaitable<void> Agent::receive_loop() {
  auto self = shared_from_this();
  std::vector<uint8_t> buf(9000);
  while (!stopped_) {
    asio::ip::udp::endpoint from;
    asio::error_code ec;
    const size_t n = co_await socket_.async_receive_from(
        asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
    if (stopped_ || ec == asio::error::operation_aborted) break;
    if (ec) continue;
    auto m = decode(std::span<const uint8_t>(buf.data(), n));
    if (m.ok()) on_message(*m, from.address());
  }
}

// A question about the instance or host counts whatever its type, one about the service only as
// PTR or ANY. The answer is the full announcement, sent to the group.
void Agent::on_message(const Message &m, const asio::ip::address &source) {
  if (!m.response) {
    if (!announce_) return;
    bool asked = false;
    for (const auto &q : m.questions)
      asked = asked || (names_equal(q.name, service_) && (q.type == kPtr || q.type == kAny)) ||
              names_equal(q.name, instance_) || names_equal(q.name, host_);
    // Answer at most every 100 ms: several browsers asking at once get one answer.
    const auto now = Clock::now();
    // Measured from the last answer, not the last question: of questions at 0, 60 and 120 ms, the
    // first and third are answered.
    if (asked && now - last_answer_ > std::chrono::milliseconds(100)) {
      last_answer_ = now;
      send(announcement(static_cast<uint32_t>(timing_.ttl.count())));
    }
    return;
  }
  auto events = cache_.apply(m, Clock::now(), source);
  emit(std::move(events));
}

void Agent::emit(std::vector<ServiceEvent> events) {
  auto published = published_.lock();
  for (auto &e : events) {
    if (announce_ && names_equal(e.instance, instance_)) continue;  // ourselves
    published->events.emit(e);
  }
  // Rebuilt even when there are no events, under the lock held while emitting, so a new
  // subscriber's snapshot fits the events that follow it.
  published->resolved.clear();
  for (auto &e : cache_.resolved())
    if (!announce_ || !names_equal(e.instance, instance_))
      published->resolved.push_back(std::move(e));
}

asio::awaitable<void> Agent::timer_loop() {
  auto self = shared_from_this();
  auto query_every = timing_.first_query_interval;
  auto next_query = Clock::now();
  auto next_announce = Clock::now();
  int announcements = 0;
  while (!stopped_) {
    const auto now = Clock::now();
    if (announce_ && now >= next_announce) {
      send(announcement(static_cast<uint32_t>(timing_.ttl.count())));
      // Twice one second apart at start (RFC 6762 8.3), then at half the TTL.
      next_announce =
          now + (++announcements < 2
                     ? std::chrono::milliseconds(1000)
                     : std::chrono::duration_cast<std::chrono::milliseconds>(timing_.ttl) / 2);
    }
    if (now >= next_query) {
      send(query());
      next_query = now + query_every;
      // With the default timing, queries go out at about 0, 1, 3, 7, 15, 31, 63 and 123 s: the
      // interval of 32 s would double to 64 and is capped at 60.
      query_every = std::min(query_every * 2, timing_.max_query_interval);
    }
    emit(cache_.expire(now));
    timer_.expires_after(timing_.tick);
    asio::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace quelt::transport::mdns
