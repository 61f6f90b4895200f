#include "peer/lan_services.hpp"

namespace quelt::peer {

Result<std::shared_ptr<MdnsLookup>> transport_mdns_lookup(const transport::Endpoint &) {
  return Error{"multicast DNS is not part of this build"};
}

Result<std::shared_ptr<DnsSdBrowser>> transport_browse(std::string_view) {
  return Error{"multicast DNS is not part of this build"};
}

}  // namespace quelt::peer
