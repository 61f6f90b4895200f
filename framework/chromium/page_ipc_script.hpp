// Scripts that the backend gives every window's documents: the page-side IPC global and the
// guard that keeps a start script to the top-level document.
#pragma once

#include <string>
#include <string_view>

namespace quelt::framework::chromium {

// The IPC global: `window[kPageIpcGlobal].invoke(command, args)` calls the window's DevTools
// binding (see binding_road.hpp) and returns a promise of the command's JSON result (rejected
// with the shell's JSON error value). Arguments that are an ArrayBuffer, a typed array or a
// DataView travel as bytes; anything else as JSON text (absent arguments as {}). The binding is
// removed from every document's global object before page scripts run. Without it, the global
// posts to the reserved invoke path of the page's own origin (no custom header, so no CORS
// preflight). With `bulk`, bodies and answers from kBulkThreshold up take the bulk road
// (bulk_road.hpp), whose secret the script keeps out of reach of every page script.
class BulkRoad;
std::string page_ipc_script(const BulkRoad *bulk = nullptr);

// Wraps a start script so that it runs only in the top-level document of a web view (the
// browser runs start scripts in every frame of a target).
std::string top_level_only(std::string_view source);

}  // namespace quelt::framework::chromium
