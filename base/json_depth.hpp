// How deep a JSON value read from outside the program may nest. Every reader of outside JSON
// (base/json_document.hpp, base/json_parse.hpp, the store frame's header reader) accepts 127
// levels of arrays and objects and refuses the 128th, so that no value deeper than that ever
// reaches the recursive walks (writing, copying, comparing) that would overflow the stack.
#pragma once

#include <cstddef>

namespace quelt::json_io {

inline constexpr std::size_t kMaxJsonDepth = 127;

}  // namespace quelt::json_io
