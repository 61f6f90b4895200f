/*
 * Reads the head of the page's answer through a table that ties each JSON key to its member and
 * reader, and marks which keys must be present.
 */
#include "hosted/records.hpp"

#include "base/json_record.hpp"

namespace quelt::hosted {

using namespace quelt::json_io;

Status from_json(const JsonView &value, HostedResponseHeader &out) {
  static constexpr Field<HostedResponseHeader> fields[] = {
      required<&HostedResponseHeader::id, read_u64>("id"),
      required<&HostedResponseHeader::status, read_u16>("status"),
      defaulted<&HostedResponseHeader::headers, read_text_map>("headers"),
  };
  return read_record(value, "HostedResponseHeader", fields, out);
}

}  // namespace quelt::hosted
