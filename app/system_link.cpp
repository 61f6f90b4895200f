/*
 * Decides by scheme and host whether a link may leave the shell, and gives its serialised text if
 * so.
 */
#include "app/system_link.hpp"

namespace quelt::app {

std::optional<std::string> is_system_link(const url::Url &url) {
  if (url.scheme == "mailto" || url.scheme == "tel") return url.href();
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  if (!url.host) return std::nullopt;
  // Only this copy is lowered and stripped for the test: "App.LOCALHOST." becomes "app.localhost"
  // and is refused.
  std::string host = *url.host;
  for (char &c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "localhost." and "x.localhost." resolve like the names without the root dot.
  while (!host.empty() && host.back() == '.') host.pop_back();
  // The leading dot keeps the suffix test to whole labels, so "mylocalhost" is accepted.
  if (host == "localhost" || host.ends_with(".localhost")) return std::nullopt;
  return url.href();
}

Result<std::string> external_url_to_open(std::string_view text) {
  auto url = url::parse(text);
  if (!url.ok()) return make_error(std::string(kNotAUrl));
  auto link = is_system_link(*url);
  if (!link) return make_error(std::string(kNotASystemLink));
  return std::move(*link);
}

}  // namespace quelt::app
