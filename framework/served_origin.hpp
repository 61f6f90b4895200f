// Which hosts the application's schemes serve. A scheme `s` serves its pages on
// "http://s.localhost" and on "http://<label>.s.localhost" for exactly one label of
// [a-z0-9-] (the hosted apps and the relay host of a scheme live on such sub-hosts). The
// browser's request routing answers from this rule; it says which handler serves a request, not
// whether a caller is the application's own content (that is the application's access check).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::framework {

// The scheme among `schemes` that serves `host`, a host as a URL parser gives it (lower-case);
// none when no scheme does.
std::optional<std::string> scheme_serving_host(std::string_view host,
                                               const std::vector<std::string> &schemes);

}  // namespace quelt::framework
