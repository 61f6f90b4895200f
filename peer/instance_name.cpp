/*
 * Recovers a peer's endpoint id from the text before the first dot of an instance name; a failure
 * at any step, from decoding to key parsing, gives nullopt.
 */
#include "peer/instance_name.hpp"

#include "transport/base32.hpp"

namespace quelt::peer {

std::optional<transport::EndpointId> endpoint_id_from_instance_name(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view label = dot == std::string_view::npos ? name : name.substr(0, dot);
  auto bytes = transport::base32_decode(label);
  if (!bytes || bytes->size() != transport::kKeyLength) return std::nullopt;
  auto id = transport::EndpointId::from_bytes(*bytes);
  if (!id.ok()) return std::nullopt;
  return *id;
}

}  // namespace quelt::peer
