// UTF-8 to code points and back, as the URL parser needs them. Decoding never fails: a byte
// sequence that is not valid UTF-8 becomes U+FFFD, as in the Encoding standard's decoder.
#pragma once

#include <string>
#include <string_view>

namespace quelt::url {

std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string &out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);

}  // namespace quelt::url
