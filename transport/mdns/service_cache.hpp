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

  // Applies the records of a response. A record with TTL 0 (goodbye) goes at once.
  std::vector<ServiceEvent> apply(const Message &message, Clock::time_point now);
  // Drops what has outlived its TTL.
  std::vector<ServiceEvent> expire(Clock::time_point now);
  // Instances currently resolved.
  std::vector<ServiceEvent> resolved() const;
  // Bounds: at most this many instances and addresses per host are kept.
  static constexpr size_t kMaxInstances = 256;
  static constexpr size_t kMaxAddresses = 16;

 private:
  struct Srv {
    std::string host;
    uint16_t port = 0;
    Clock::time_point until;
  };
  struct Txt {
    std::vector<std::string> strings;
    Clock::time_point until;
  };
  static std::string key(std::string_view name);
  std::vector<ServiceEvent> diff();

  std::string service_;
  std::map<std::string, std::pair<std::string, Clock::time_point>> ptr_;  // key -> (name, until)
  std::map<std::string, Srv> srv_;
  std::map<std::string, Txt> txt_;
  std::map<std::string, std::map<asio::ip::address, Clock::time_point>> addrs_;  // host key
  std::map<std::string, ServiceEvent> reported_;
};

}  // namespace quelt::transport::mdns
