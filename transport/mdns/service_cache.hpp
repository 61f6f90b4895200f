// What multicast DNS has told us about the instances of one DNS-SD service type: PTR, SRV,
// TXT and address records with their lifetimes. Pure logic: feed it messages and the time,
// it answers which instances became resolved (or changed) and which went away.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport/mdns/dns_message.hpp"

namespace quelt::transport::mdns {

using Clock = std::chrono::steady_clock;

struct ServiceEvent {
  enum class Kind { Resolved, Removed };
  Kind kind = Kind::Resolved;
  std::string instance;                      // full instance name as announced
  std::vector<asio::ip::address> addresses;  // Resolved: IPv4 first, then IPv6, ordered
  uint16_t port = 0;                         // Resolved
  std::vector<std::string> txt;              // Resolved
};

class ServiceCache {
 public:
  explicit ServiceCache(std::string service_type) : service_(std::move(service_type)) {}

  // Applies the records of a response sent from `source`. A record with TTL 0 (goodbye) goes
  // at once; longer TTLs than kMaxTtl count as kMaxTtl (live peers answer our queries long
  // before that).
  std::vector<ServiceEvent> apply(const Message &message, Clock::time_point now,
                                  const asio::ip::address &source = {});
  // Drops what has outlived its TTL.
  std::vector<ServiceEvent> expire(Clock::time_point now);
  // Instances currently resolved.
  std::vector<ServiceEvent> resolved() const;
  // Bounds: at most this many instances (and hosts) are kept, this many of them from one
  // source address, and this many addresses per host. A full table makes room by dropping
  // the entry confirmed least recently of the source that holds most entries (of the same
  // source when that source is at its limit), so sources that fill it push each other out
  // and cannot keep out a peer that announces its one instance. An entry counts as confirmed
  // at most once per kConfirmInterval (the interval at which peers re-announce), however
  // often its source repeats it.
  static constexpr size_t kMaxInstances = 256;
  static constexpr size_t kMaxPerSource = 32;
  static constexpr size_t kMaxAddresses = 16;
  static constexpr std::chrono::seconds kMaxTtl{600};
  static constexpr std::chrono::seconds kConfirmInterval{60};

 private:
  // Who sent an entry and when it was last confirmed.
  struct Origin {
    asio::ip::address source;
    Clock::time_point seen;
  };
  struct Ptr : Origin {
    std::string name;
    Clock::time_point until;
  };
  struct Srv : Origin {
    std::string host;
    std::string host_key;
    uint16_t port = 0;
    Clock::time_point until;
  };
  struct Txt : Origin {
    std::vector<std::string> strings;
    Clock::time_point until;
  };
  struct Host : Origin {
    std::map<asio::ip::address, Clock::time_point> addrs;
  };
  static std::string key(std::string_view name);
  // The instance `k` as it resolves now, if it does.
  std::optional<ServiceEvent> resolve(const std::string &k) const;
  // Events for what changed since the last call; clears the marks below.
  std::vector<ServiceEvent> diff();

  std::string service_;
  std::map<std::string, Ptr> ptr_;  // by instance key
  std::map<std::string, Srv> srv_;
  std::map<std::string, Txt> txt_;
  std::map<std::string, Host> addrs_;  // by host key
  std::map<std::string, ServiceEvent> reported_;
  // Instances (by key) and hosts whose records changed since the last diff(); all_dirty_ when
  // any instance may have changed.
  std::set<std::string> dirty_, dirty_hosts_;
  bool all_dirty_ = false;
};

}  // namespace quelt::transport::mdns
