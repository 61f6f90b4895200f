#include "framework/access.hpp"

namespace quelt::framework {

std::string access_refused_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the access table";
}

bool is_local_origin(std::string_view origin, const std::vector<std::string> &schemes) {
  constexpr std::string_view kPrefix = "http://";
  constexpr std::string_view kSuffix = ".localhost";
  if (origin.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view host = origin.substr(kPrefix.size());
  if (host.size() <= kSuffix.size() || host.substr(host.size() - kSuffix.size()) != kSuffix)
    return false;
  host.remove_suffix(kSuffix.size());  // "<scheme>" or "<sub>.<scheme>"
  for (const auto &scheme : schemes) {
    if (scheme.empty()) continue;
    if (host == scheme) return true;
    if (host.size() > scheme.size() + 1 && host.substr(host.size() - scheme.size()) == scheme &&
        host[host.size() - scheme.size() - 1] == '.') {
      std::string_view sub = host.substr(0, host.size() - scheme.size() - 1);
      bool label_ok = !sub.empty();
      for (char c : sub) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) label_ok = false;
      }
      if (label_ok && sub.front() != '.' && sub.back() != '.') return true;
    }
  }
  return false;
}

}  // namespace quelt::framework
