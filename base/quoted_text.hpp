// A text written as a quoted literal for messages and logs: in double quotes, with `\"`, `\\`,
// `\n`, `\r`, `\t` and `\0` escaped and every other control character as `\u{<hex>}`.
#pragma once

#include <string>
#include <string_view>

namespace quelt {

std::string quoted_text(std::string_view text);

}  // namespace quelt
