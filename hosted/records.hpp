// The head of hosted_respond, the page's answer to a hosted-app request, and its JSON form.
#pragma once

#include <cstdint>

#include "base/json_kinds.hpp"
#include "base/json_view.hpp"
#include "base/result.hpp"

namespace quelt::hosted {

struct HostedResponseHeader {
  std::uint64_t id = 0;
  std::uint16_t status = 0;
  json_io::TextMap headers;  // empty when not given; a repeated name keeps its last value
};
Status from_json(const json_io::JsonView &value, HostedResponseHeader &out);

}  // namespace quelt::hosted
