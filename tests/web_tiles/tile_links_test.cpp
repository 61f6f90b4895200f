// The tile's navigation filter and new-window handler: what a tile may open, and what goes to
// the system.
#include "web_tiles/tile_links.hpp"

#include <gtest/gtest.h>

using namespace quelt::web_tiles;

namespace {

// Feeds single URLs to the tile's two link handlers and records what they hand to an opener
// callback. The filter must both return the right verdict and hand on the right URL, while the
// new-window handler is judged by its handed-on URLs alone. The opener only appends to a local
// vector, so no program is started.
TEST(TileLinks, FilterTable) {
  struct Case {
    const char *url;
    bool allowed;
    const char *handed_on;  // "" when nothing goes to the system
  };
  // Host names are matched by whole labels: quelt.localhost is refused and notlocalhost allowed,
  // while the numeric loopback address passes. An upper-case scheme is recognised and handed on in
  // lower case, so TEL:+47 becomes tel:+47.
  const Case cases[] = {
      {"https://a.example/x", true, ""},
      {"http://127.0.0.1:8080/", true, ""},
      {"http://localhost/", false, ""},
      {"http://localhost:3000/x", false, ""},
      {"https://quelt.localhost/index.html", false, ""},
      {"http://app-a-b.queltapp.localhost/", false, ""},
      {"http://localhost./", false, ""},  // the same host with a trailing dot
      {"http://notlocalhost/", true, ""},
      {"about:blank", true, ""},
      {"blob:https://a.example/0d2c", true, ""},
      {"data:text/html,hi", true, ""},
      {"tel:+47 123", false, "tel:+47 123"},
      {"TEL:+47", false, "tel:+47"},
      {"mailto:a@b.example?subject=x", false, "mailto:a@b.example?subject=x"},
      {"sms:123", false, "sms:123"},
      {"maps:q=x", false, "maps:q=x"},
      {"facetime:a", false, "facetime:a"},
      {"itms-apps://apps.example/x", false, "itms-apps://apps.example/x"},
      {"msteams:/l/x", false, "msteams:/l/x"},
      {"zoommtg://zoom.example/join", false, "zoommtg://zoom.example/join"},
      {"file:///etc/passwd", false, ""},
      {"ftp://a.example/", false, ""},
      {"ws://a.example/", false, ""},
      {"javascript:alert(1)", false, ""},
      {"not a url", false, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> opened;
    const bool allowed = tile_link_filter(c.url, [&](std::string u) { opened.push_back(u); });
    EXPECT_EQ(allowed, c.allowed) << c.url;
    // An empty handed_on stands for no call at all, not for a call with an empty string.
    EXPECT_EQ(opened, std::string(c.handed_on).empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.handed_on})
        << c.url;
  }
}

// A mailto link that the filter would hand on is dropped when it comes as a popup.
TEST(TileLinks, PopupsOpenOnlyWebPagesInTheSystemBrowser) {
  std::vector<std::string> opened;
  auto open = [&](std::string u) { opened.push_back(u); };
  on_tile_new_window("https://a.example/p", open);
  on_tile_new_window("mailto:a@b.example", open);
  on_tile_new_window("file:///x", open);
  on_tile_new_window("https://a.example/p", open);  // twice opened, twice handed on
  EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/p", "https://a.example/p"}));
}

}  // namespace
