#include "web_tiles/tile_links.hpp"

#include <array>

#include "base/url/url.hpp"

namespace quelt::web_tiles {

namespace {

constexpr std::array<std::string_view, 8> kSystemSchemes = {
    "tel", "sms", "mailto", "maps", "facetime", "itms-apps", "msteams", "zoommtg"};

// "localhost" or a name under it. Trailing dots name the same host ("localhost." resolves to
// the loopback address too), so they are dropped first.
bool is_localhost_name(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return host == "localhost" || host.ends_with(".localhost");
}

}  // namespace

bool tile_link_filter(std::string_view text, const LinkOpener &open_link) {
  auto url = url::parse(text);
  if (!url.ok() || url->scheme.empty()) return false;
  const std::string &scheme = url->scheme;
  if (scheme == "http" || scheme == "https") return !is_localhost_name(url->hostname());
  if (scheme == "about" || scheme == "blob" || scheme == "data") return true;
  for (auto s : kSystemSchemes) {
    if (scheme == s) {
      if (open_link) open_link(url->href());
      return false;
    }
  }
  return false;
}

void on_tile_new_window(std::string_view text, const LinkOpener &open_link) {
  auto url = url::parse(text);
  if (url.ok() && (url->scheme == "http" || url->scheme == "https") && open_link)
    open_link(url->href());
}

}  // namespace quelt::web_tiles
