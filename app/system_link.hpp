// Which links the shell hands to the system's link opener: mail and telephone links, and http or
// https links to a host that is neither localhost nor a name under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/url/url.hpp"

namespace quelt::app {

inline constexpr std::string_view kNotAUrl = "not a URL";
inline constexpr std::string_view kNotASystemLink = "not a link the system opens";

// The URL's serialised text when the system may open it; absent when refused. A host with
// trailing dots counts as the name without them ("localhost." is localhost).
std::optional<std::string> is_system_link(const url::Url &url);

// The checks of the command open_external_url: parses `text` as an absolute URL ("not a URL"
// when it is none) and tests it with is_system_link ("not a link the system opens"). Gives the
// normalised text to open.
Result<std::string> external_url_to_open(std::string_view text);

}  // namespace quelt::app
