// The multicast-DNS engine on a runner: one socket on port 5353 joined to 224.0.0.251 on
// every IPv4 interface that is up and multicast-capable; browses one DNS-SD service type
// (queries with growing intervals, a cache with TTL expiry) and, when given an announcement,
// announces one instance of it (answers queries, refreshes, says goodbye on stop).
// IPv4 only.
#pragma once

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "transport/detail/runner.hpp"
#include "transport/event_stream.hpp"
#include "transport/mdns/service_cache.hpp"

namespace quelt::transport::mdns {

struct Timing {
  std::chrono::seconds ttl{120};                         // of our records
  std::chrono::milliseconds first_query_interval{1000};  // doubles up to the maximum
  std::chrono::milliseconds max_query_interval{60000};
  std::chrono::milliseconds tick{500};  // expiry check
};

struct Announcement {
  std::string instance_label;  // first label of the instance name (and of the host name)
  uint16_t port = 0;
  std::vector<std::string> txt;
};

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  // Opens the socket on the calling thread (so it lives in that thread's network namespace)
  // and starts on `runner`. Errors: no multicast interface, socket failures.
  static Result<std::shared_ptr<Agent>> start(std::shared_ptr<detail::Runner> runner,
                                              std::string service_type,
                                              std::optional<Announcement> announce, Timing timing);
  ~Agent();

  // Thread-safe. First a Resolved event for each instance resolved now, then every change;
  // the stream ends at stop().
  EventStream<ServiceEvent> subscribe();
  // Thread-safe copy of the currently resolved instances.
  std::vector<ServiceEvent> resolved() const;
  // Thread-safe, idempotent: goodbye (when announcing), socket closed, streams ended.
  void stop();

 private:
  Agent(std::shared_ptr<detail::Runner> runner, std::string service,
        std::optional<Announcement> announce, Timing timing);
  asio::awaitable<void> receive_loop();
  asio::awaitable<void> timer_loop();
  void on_message(const Message &m, const asio::ip::address &source);
  void emit(std::vector<ServiceEvent> events);
  void send(const Message &m);
  Message announcement(uint32_t ttl) const;
  Message query() const;
  void do_stop();

  std::shared_ptr<detail::Runner> runner_;
  std::string service_;
  std::optional<Announcement> announce_;
  std::string instance_, host_;
  Timing timing_;
  asio::ip::udp::socket socket_;
  std::vector<asio::ip::address_v4> interfaces_;
  asio::steady_timer timer_;
  ServiceCache cache_;
  // What subscribers see: their streams and the instances resolved now.
  struct Published {
    EventSource<ServiceEvent> events;
    std::vector<ServiceEvent> resolved;
  };
  Guarded<Published> published_{LockRank::kMdnsAgent};
  bool stopped_ = false;
  Clock::time_point last_answer_{};
};

// IPv4 addresses of interfaces that are up and multicast-capable.
std::vector<asio::ip::address_v4> multicast_interfaces();

}  // namespace quelt::transport::mdns
