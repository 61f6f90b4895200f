// Checking that bytes are well-formed UTF-8: what JSON text, kept files, paths written as JSON
// and the store's text columns must be.
#pragma once

#include <string_view>

namespace quelt {

// True when the bytes are well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates (U+D800..U+DFFF) and nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace quelt
