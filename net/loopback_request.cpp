/*
 * Takes the target from a request's first line and tests its query; the loopback server calls both
 * in that order.
 */
#include "net/loopback_request.hpp"

#include "base/url/utf8.hpp"

namespace quelt::net {

std::string loopback_request_target(std::string_view head) {
  const std::string text = url::utf8_encode(url::utf8_decode(head));
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto first = line.find(' ');
  if (first == std::string_view::npos || line.substr(0, first) != "GET") return {};
  std::string_view rest = line.substr(first + 1);
  // "GET /cb?code=x HTTP/1.1" gives "/cb?code=x"; without a second space the rest of the line is
  // the target.
  std::string_view target = rest.substr(0, rest.find(' '));
  if (target.empty() || target.front() != '/') return {};
  return std::string(target);
}

bool has_code_or_error_param(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = target.substr(question + 1);
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Just a piece's beginning counts: "a=1&code=x" matches, "xcode=1" does not.
    if (piece.rfind("code=", 0) == 0 || piece.rfind("error=", 0) == 0) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace quelt::net
