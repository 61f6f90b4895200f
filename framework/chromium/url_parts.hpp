// The parts of an absolute URL as the browser reports it (already canonical): enough to route
// an intercepted request by scheme, host and port. Not a general URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::framework::chromium {

struct UrlParts {
  std::string scheme;       // lower-case, without ':'
  std::string host;         // lower-case; brackets kept for IPv6
  std::optional<int> port;  // only when written in the URL
  std::string path;         // from the first '/' up to '?' or '#', "/" when empty
  std::string query;        // without '?'
};

// Absent when the text is not of the form scheme://[userinfo@]host[:port][/path][?query][#frag].
std::optional<UrlParts> split_url(std::string_view url);

// The serialised origin ("http://quelt.localhost", "http://host:8080"); the scheme's default
// port is left out. "null" for anything that has no host.
std::string origin_of(std::string_view url);

}  // namespace quelt::framework::chromium
