#include "hosted/hosted_hosts.hpp"

#include <algorithm>

#include "net/http_rules.hpp"

namespace quelt::hosted {

namespace {

bool is_label_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool is_label(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max &&
         std::all_of(text.begin(), text.end(), is_label_char);
}

}  // namespace

HostedHost classify_hosted_host(std::string_view host) {
  if (net::ascii_lower(host) == kRelayHost) return HostedHost::Relay;
  constexpr std::string_view kPrefix = "app-";
  if (host.size() < 23 || !host.starts_with(kPrefix) || !host.ends_with(kHostedHostSuffix))
    return HostedHost::Unknown;
  std::string_view label = host.substr(kPrefix.size());
  label.remove_suffix(kHostedHostSuffix.size());
  const auto dash = label.find('-');
  if (dash == std::string_view::npos) return HostedHost::Unknown;
  const std::string_view a = label.substr(0, dash), b = label.substr(dash + 1);
  if (!is_label(a, 1, 13) || !is_label(b, 1, std::string_view::npos)) return HostedHost::Unknown;
  return HostedHost::App;
}

bool is_below_hosted_domain(std::string_view host) {
  return host.size() > kHostedHostSuffix.size() &&
         net::ascii_lower(host).ends_with(kHostedHostSuffix);
}

std::optional<std::string> uri_host(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = uri.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A port follows the last ':' unless it closes an IPv6 literal.
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos)
    authority = authority.substr(0, colon);
  if (authority.empty()) return std::nullopt;
  return std::string(authority);
}

}  // namespace quelt::hosted
