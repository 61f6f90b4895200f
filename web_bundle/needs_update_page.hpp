// The "needs an update" page served while no web build reaches the data's minimum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui_language_tag.hpp"

namespace quelt::web_bundle {

// The page template with its {{MIN_BUILD}}, {{ERROR}} and {{LANGUAGE}} placeholders.
std::string_view needs_update_template();

// The two-letter code of a UI language index (0..7), empty for any other value.
using platform::ui_language_code;

// The page with the placeholders filled: the build number in decimal, the error text escaped
// for HTML (& first, then <, > and "), and the UI language code (empty when none was chosen).
std::string render_needs_update_page(std::uint64_t min_build,
                                     const std::optional<std::string> &error,
                                     std::uint8_t ui_language);

}  // namespace quelt::web_bundle
