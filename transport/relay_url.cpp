/*
 * Checks the text of a relay URL from scheme to authority to host and rebuilds it in one normal
 * form. The first check that fails ends the parse with an error quoting the input. The pieces are
 * views into the caller's text, but the result owns its string. Equality compares that string, so
 * letter case in scheme or host does not make two URLs differ.
 */
#include "transport/relay_url.hpp"

#include <algorithm>
#include <cctype>

namespace quelt::transport {

Result<RelayUrl> RelayUrl::parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    // At most the first 200 bytes are quoted, so an overlong input cannot flood the message.
    return make_error("invalid relay URL \"" + std::string(text.substr(0, 200)) +
                      "\": " + std::string(why));
  };
  if (text.size() > 1024) return fail("longer than 1024 bytes");
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return fail("contains white space or control characters");
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return fail("not an absolute URL");
  std::string scheme(text.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return fail("scheme must be http or https");
  std::string_view rest = text.substr(colon + 3);
  const size_t host_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, host_end);
  if (authority.find('@') != std::string_view::npos) return fail("credentials are not allowed");
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 address");
    std::string_view port = host.substr(close + 1);
    if (!port.empty() && (port.front() != ':' || port.size() == 1)) return fail("invalid port");
    // The brackets stay part of the host, which keeps the colons of the address from being taken
    // for a port separator.
    host = host.substr(0, close + 1);
  } else if (const size_t c = host.rfind(':'); c != std::string_view::npos) {
    std::string_view port = host.substr(c + 1);
    // The length and digit checks come before stoul, which would throw on empty or non-numeric
    // text. 65535 passes, 65536 and "host:" fail.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        std::stoul(std::string(port)) > 65535)
      return fail("invalid port");
    host = host.substr(0, c);
  }
  if (host.empty()) return fail("no host");
  for (unsigned char ch : host)
    if (!(std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '[' || ch == ']' ||
          ch == ':'))
      return fail("invalid host");
  std::string auth(authority);
  std::transform(auth.begin(), auth.end(), auth.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  RelayUrl url;
  url.text_ = scheme + "://" + auth;
  if (host_end == std::string_view::npos)
    url.text_ += "/";
  else {
    if (rest[host_end] != '/') url.text_ += "/";
    url.text_ += std::string(rest.substr(host_end));
  }
  return url;
}

}  // namespace quelt::transport
