// Readers of the arguments in the head of an `iroh_call` request. None of them reads beyond
// the member it is asked for; a head that is not an object has no members.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/frame_json.hpp"
#include "base/result.hpp"

namespace quelt::peer {

using Json = frame::Json;

// The member's text when it is a JSON string (the empty string counts); else "missing <name>".
Result<std::string> required_str(const Json &head, std::string_view name);

// The member "alpn" when it is a non-empty string; otherwise the sync protocol.
std::string alpn_or_default(const Json &head);

// The member when it is exactly true or false; `fallback` for anything else or absent.
bool flag_or(const Json &head, std::string_view name, bool fallback);

// The string items of an array member, in order (other items skipped); none when the member is
// absent or not an array.
std::vector<std::string> string_items(const Json &head, std::string_view name);

}  // namespace quelt::peer
