/*
 * Cuts a URL apart with views into the caller's text and copies just the pieces that are kept.
 * Fragment, authority, userinfo and port are separated in that order, each step working on what
 * the one before left. Text without a host is refused, which origin_of turns into "null".
 */
#include "framework/chromium/url_parts.hpp"

#include <cctype>

namespace quelt::framework::chromium {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  // Equals no parsed port, so a port written after another scheme is kept.
  return -1;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, colon));
  for (char c : parts.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port_text;
  // An IPv6 host has colons of its own, so the port is looked for after the bracket: "[::1]:8080"
  // gives "[::1]" and "8080".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port_text = authority.substr(pc + 1);
  }
  if (host.empty()) return std::nullopt;
  parts.host = lower(host);
  if (!port_text.empty()) {
    // Five digits reach 99999 at most, so the sum cannot overflow; the range check follows the
    // loop.
    if (port_text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    if (port != default_port(parts.scheme)) parts.port = port;
  }
  auto q = tail.find('?');
  parts.path = std::string(tail.substr(0, q));
  if (parts.path.empty()) parts.path.push_back('/');
  if (q != std::string_view::npos) parts.query = std::string(tail.substr(q + 1));
  return parts;
}

std::string origin_of(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return "null";
  std::string origin = parts->scheme + "://" + parts->host;
  if (parts->port) {
    origin.push_back(':');
    origin.append(std::to_string(*parts->port));
  }
  return origin;
}

}  // namespace quelt::framework::chromium
