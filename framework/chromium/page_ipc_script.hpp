// Scripts that the backend gives every window's documents: the page-side IPC global and the
// guard that keeps a start script to the top-level document.
#pragma once

#include <string>
#include <string_view>

namespace quelt::framework::chromium {

// The IPC global: `window[kPageIpcGlobal].invoke(command, args)` posts to the reserved invoke
// path of the page's own origin and returns a promise of the command's JSON result (rejected
// with the shell's JSON error value). Arguments that are an ArrayBuffer, a typed array or a
// DataView travel as raw bytes; anything else as JSON text (absent arguments as {}).
// No custom header is set, so the browser sends no CORS preflight.
std::string page_ipc_script();

// Wraps a start script so that it runs only in the top-level document of a web view (the
// browser runs start scripts in every frame of a target).
std::string top_level_only(std::string_view source);

}  // namespace quelt::framework::chromium
