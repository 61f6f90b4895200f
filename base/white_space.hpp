// White space as Unicode defines it (the White_Space property): the ASCII controls tab to
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
#pragma once

#include <string_view>
#include <vector>

namespace quelt {

bool is_white_space(char32_t c);

// Whether UTF-8 text holds nothing but white space (the empty text included). The text must be
// valid UTF-8.
bool is_blank_text(std::string_view utf8);

// The UTF-8 text without white space at both ends.
std::string_view trim_white_space(std::string_view utf8);

// The pieces of UTF-8 text between runs of white space, without empty pieces.
std::vector<std::string_view> split_white_space(std::string_view utf8);

}  // namespace quelt
