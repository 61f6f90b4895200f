// The endpoint's multicast-DNS address lookup: announces this endpoint on the local network
// as "<base32 id>._irohv1._udp.local." (user data in TXT as "user-data=<text>"), finds the
// other endpoints announced there, answers address lookups with what it found and reports
// peers discovered and expired. Runs on the endpoint's thread and stops with the endpoint.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/address_lookup.hpp"
#include "transport/endpoint.hpp"
#include "transport/event_stream.hpp"
#include "transport/mdns/mdns_agent.hpp"

namespace quelt::transport {

inline constexpr std::string_view kMdnsServiceType = "_irohv1._udp.local.";

struct MdnsEvent {
  enum class Kind { Discovered, Expired };
  Kind kind = Kind::Discovered;
  EndpointId id;
  std::vector<UdpEndpoint> addrs;        // Discovered
  std::optional<std::string> user_data;  // Discovered, when announced
};

class MdnsLookup : public AddressLookup {
 public:
  // Errors: the endpoint is closed, no multicast interface, the socket cannot be opened.
  static Result<std::shared_ptr<MdnsLookup>> create(const Endpoint &endpoint,
                                                    mdns::Timing timing = {});
  ~MdnsLookup() override;

  // First a Discovered event for each peer known now, then every change; the stream ends
  // when the lookup stops (with its endpoint).
  EventStream<MdnsEvent> subscribe();
  std::vector<LookupRecord> resolve(const EndpointId &id) override;
  // Says goodbye on the network and ends the event streams. Idempotent.
  void shutdown();

 private:
  MdnsLookup() = default;
  std::shared_ptr<detail::Runner> runner_;
  std::shared_ptr<mdns::Agent> agent_;
  EndpointId self_;
};

// Reads the endpoint id from the first label of an instance name (unpadded base32).
std::optional<EndpointId> endpoint_id_of_instance(std::string_view instance_name);

}  // namespace quelt::transport
