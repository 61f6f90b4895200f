/*
 * Maps a host name to the scheme that serves it by stripping the local suffix and matching what is
 * left against each scheme in list order.
 */
#include "framework/served_origin.hpp"

namespace quelt::framework {

namespace {

constexpr std::string_view kLocalhost = ".localhost";

bool is_one_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> scheme_serving_host(std::string_view host,
                                               const std::vector<std::string> &schemes) {
  if (!host.ends_with(kLocalhost)) return std::nullopt;
  host.remove_suffix(kLocalhost.size());  // "<scheme>" or "<label>.<scheme>"
  for (const std::string &scheme : schemes) {
    // An empty scheme would otherwise equal the empty rest of the host ".localhost".
    if (scheme.empty()) continue;
    if (host == scheme) return scheme;
    // For "app1.quelt" and scheme "quelt", 10 > 6 holds, index 4 is the dot and "app1" is the
    // label. The size test also keeps the index in range; "a.b.quelt" fails because its label
    // contains a dot.
    if (host.size() > scheme.size() + 1 && host.ends_with(scheme) &&
        host[host.size() - scheme.size() - 1] == '.' &&
        is_one_label(host.substr(0, host.size() - scheme.size() - 1))) {
      return scheme;
    }
  }
  return std::nullopt;
}

}  // namespace quelt::framework
