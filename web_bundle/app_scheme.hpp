// The `quelt` scheme (origin http://quelt.localhost): the active build's files, or the
// needs-update page while no build is new enough for the user's data.
#pragma once

#include <cstdint>
#include <string_view>

#include "web_bundle/active_web.hpp"
#include "web_bundle/content_response.hpp"

namespace quelt::web_bundle {

// A response with the one header Content-Type "text/plain; charset=utf-8" and the text as body
// (for HEAD too).
ContentResponse static_app_response(std::uint16_t status, std::string_view text);

// The Content-Type for a file path by its extension.
std::string content_type_for(std::string_view path);

// Serves one request from a copy of the root; every outcome is a response. `ui_language` is the
// UI language index 0..7 (en, de, es, fr, it, nb, nl, pl) or 255 when none was chosen.
ContentResponse serve_app_request(const WebRoot &root, const ContentRequest &request,
                                  std::uint8_t ui_language);

// What the application core's scheme handler calls (on the blocking pool): copies the root and
// its launch, serves the request, and when the page's HTML was served from a build, records
// that this launch's page was served, so that only that page's boot-complete report counts.
ContentResponse serve_main_request(ActiveWeb &active, const ContentRequest &request,
                                   std::uint8_t ui_language);

}  // namespace quelt::web_bundle
