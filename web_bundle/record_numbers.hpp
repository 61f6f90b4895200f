// Whole-number members of the web-bundle records (boot state, manifest). A negative integer is
// refused as a value of the wrong kind ("invalid type: integer `-1`, expected u64"); everything
// else is read by the shared readers.
#pragma once

#include <cstdint>

#include "base/json_kinds.hpp"
#include "base/json_view.hpp"
#include "base/result.hpp"

namespace quelt::web_bundle {

inline Result<std::uint64_t> read_record_u64(const json_io::JsonView &v) {
  if (v.kind() == json_io::JsonKind::Integer && v.negative())
    return json_io::invalid_type(v, "u64");
  return json_io::read_u64(v);
}

inline Result<std::uint32_t> read_record_u32(const json_io::JsonView &v) {
  if (v.kind() == json_io::JsonKind::Integer && v.negative())
    return json_io::invalid_type(v, "u32");
  return json_io::read_u32(v);
}

}  // namespace quelt::web_bundle
