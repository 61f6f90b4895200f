/*
 * Helpers for answering page requests: header lookup, splitting a URL into host and path, and
 * handing a finished response to the framework's type.
 */
#include "web_bundle/content_response.hpp"

namespace quelt::web_bundle {

// Matches the name's exact case and returns the first hit. The pointer stays good only while
// `headers` is unchanged.
const std::string *ContentResponse::header(std::string_view name) const {
  for (const auto &[k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

UrlParts split_url(std::string_view url) {
  UrlParts out;
  std::size_t colon = url.find(':');
  std::size_t first_delim = url.find_first_of("/?#");
  std::string_view rest = url;
  // A colon after the first delimiter belongs to the path, so "/a:b" has no scheme.
  if (colon != std::string_view::npos && colon < first_delim) rest = url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Cuts user information at the last '@': "u@v@host:80" leaves "host:80".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    // Colons inside brackets are part of an IPv6 address: "[::1]:80" keeps "[::1]".
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      authority =
          authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    } else if (auto port = authority.find(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    if (!authority.empty()) out.host = std::string(authority);
  }
  std::size_t end = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, end);
  // Percent escapes stay undecoded.
  out.path = path.empty() ? std::string(1, '/') : std::string(path);
  return out;
}

framework::SchemeResponse to_scheme_response(ContentResponse content) {
  framework::SchemeResponse response;
  response.status = content.status;
  response.headers = std::move(content.headers);
  response.body = std::move(content.body);
  return response;
}

}  // namespace quelt::web_bundle
