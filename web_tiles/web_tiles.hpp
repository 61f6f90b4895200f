// WebTiles: the shared state of the web tiles shown natively over the page. Registered empty by
// the setup step; the web-tiles subsystem gives it its content and operations.
#pragma once

namespace quelt::web_tiles {

struct WebTiles {};

}  // namespace quelt::web_tiles
