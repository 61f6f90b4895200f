// Requests and responses of the content served by this subsystem (the quelt scheme and the
// relay host). They carry just what the handlers use; the application core maps them to the
// framework's scheme request and responder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/scheme.hpp"

namespace quelt::web_bundle {

struct ContentRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string url;     // absolute URL, e.g. "http://quelt.localhost/index.html?x=1"
};

struct ContentResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  // The value of the first header of that name (exact case), if any.
  const std::string *header(std::string_view name) const;
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

// Host and path of an absolute URL, without parsing beyond what the handlers need: the host is
// the authority without user info and port; the path is the raw (undecoded) text up to '?' or
// '#', "/" when empty. No host for URLs without "//" authority.
struct UrlParts {
  std::optional<std::string> host;
  std::string path;
};
UrlParts split_url(std::string_view url);

// The framework's scheme response with the same status, headers and body.
framework::SchemeResponse to_scheme_response(ContentResponse content);

}  // namespace quelt::web_bundle
