// The iroh_call request as the peer network core reads it: the store frame, then the head's
// arguments that the ops take (op, ids, peer texts, protocol, switches, address and relay
// lists) and the bind's key length. The frame written back from a decoded frame decodes to the
// same head and payload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/store_frame.hpp"
#include "peer/bind_rules.hpp"
#include "peer/head_args.hpp"
#include "peer/instance_name.hpp"
#include "peer/peer_address.hpp"
#include "transport/endpoint_addr.hpp"

using namespace quelt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  auto frame = frame::decode_store_frame(std::span<const std::uint8_t>(data, size));
  if (!frame) return 0;
  const peer::Json &head = frame->header;
  for (const char *name : {"op", "id", "peer", "endpointId"}) {
    auto text = peer::required_str(head, name);
    if (!text) continue;
    (void)peer::parse_peer_address(*text);
    (void)peer::parse_endpoint_id_text(*text);
    (void)peer::endpoint_id_from_instance_name(*text);
  }
  (void)peer::alpn_or_default(head);
  (void)peer::flag_or(head, "mdns", true);
  (void)peer::flag_or(head, "lanOnly", false);
  for (const auto &text : peer::string_items(head, "addrs"))
    (void)transport::parse_socket_addr(text);
  (void)peer::relay_map(peer::string_items(head, "relays"));
  (void)peer::check_secret_key_length(frame->payload);

  const quelt::Bytes again = frame::encode_store_frame(head, frame->payload);
  auto decoded = frame::decode_store_frame(again);
  if (!decoded || decoded->header != head || decoded->payload != frame->payload) {
    std::fprintf(stderr, "a re-encoded frame does not decode to the same frame\n");
    std::abort();
  }
  return 0;
}
