/*
 * Decides by text alone, without any lookup, whether a host is the relay, a hosted app or neither.
 * The two public tests differ in reach: a host can lie below the domain and still be Unknown.
 */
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
  // 23 is the 4 characters of the prefix plus the 19 of the suffix.
  if (host.size() < 23 || !host.starts_with(kPrefix) || !host.ends_with(kHostedHostSuffix))
    return HostedHost::Unknown;
  std::string_view label = host.substr(kPrefix.size());
  label.remove_suffix(kHostedHostSuffix.size());
  // Splits at the first dash: "a1-b2" gives "a1" and "b2", while in "a-b-c" the second part "b-c"
  // fails for its dash.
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

}  // namespace quelt::hosted
