// The relay host quelt-relay.queltapp.localhost: the two files that hosted apps' foreign frames
// load, "/foreign-frame.js" and "/foreign-frame.html", from the top of the active build's folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "web_bundle/active_web.hpp"
#include "web_bundle/content_response.hpp"

namespace quelt::web_bundle {

// Plain-text answer with Content-Type "text/plain; charset=utf-8", Cache-Control "no-store" and
// X-Content-Type-Options "nosniff" (the text is the body for HEAD too).
ContentResponse relay_static_response(std::uint16_t status, std::string_view text);

// Serves one relay request from a copy of the root. Only the method and the path of the URL
// (undecoded, without the query) are looked at; the caller has matched the host.
ContentResponse serve_relay_file(const WebRoot &root, const ContentRequest &request);

}  // namespace quelt::web_bundle
