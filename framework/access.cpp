#include "framework/access.hpp"

#include "base/url/url.hpp"
#include "framework/served_origin.hpp"

namespace quelt::framework {

std::string access_refused_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by the access table";
}

bool is_local_origin(std::string_view origin, const std::vector<std::string> &schemes) {
  auto url = url::parse(origin);
  if (!url || url->scheme != "http" || url->port || !url->host || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment || url->path.size() > 1 ||
      (url->path.size() == 1 && !url->path[0].empty())) {
    return false;
  }
  return scheme_serving_host(*url->host, schemes).has_value();
}

}  // namespace quelt::framework
