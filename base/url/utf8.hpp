// UTF-8 to code points and back, as the URL parser needs them. Decoding never fails: a byte
// sequence that is not valid UTF-8 becomes U+FFFD, as in the Encoding standard's decoder.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8_append.hpp"  // utf8_append

namespace quelt::url {

std::u32string utf8_decode(std::string_view bytes);
std::string utf8_encode(std::u32string_view code_points);

}  // namespace quelt::url
