// What a tile's page may open: the navigation filter and the new-window handler of every tile
// view. Tiles stay on the web: http and https pages (never a *.localhost name), and about:,
// blob: and data: documents; links that belong to other programs (telephone, text message, mail,
// maps, video call, meeting, app store) go to the system; nothing else is followed. A tile
// never opens a window of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quelt::web_tiles {

using LinkOpener = std::function<void(std::string url)>;

// True lets the tile navigate to `url`. A link for another program is handed whole to
// `open_link` and refused.
bool tile_link_filter(std::string_view url, const LinkOpener &open_link);

// The page asks for a new window: an http or https page goes to the system browser; nothing
// else happens, whatever the scheme.
void on_tile_new_window(std::string_view url, const LinkOpener &open_link);

}  // namespace quelt::web_tiles
