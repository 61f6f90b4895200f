// Where an intercepted request goes. Every *.localhost request of a web view is paused by the
// browser and routed here by its parsed scheme, host and port (the browser's URL patterns
// match text, so the decision is made again on the parsed URL):
//   - a POST to the reserved invoke path of a scheme's own origin ("http://<scheme>.localhost")
//     is a page call (invoke channel); on the scheme's sub-hosts that path is served like any
//     other, as their pages never call through it;
//   - any other request to a host that a registered scheme serves (framework/served_origin.hpp),
//     over http without an explicit port, goes to the handler of that scheme;
//   - every other *.localhost request fails as if the name did not exist;
//   - requests for other hosts continue to the network (only navigations are paused for them).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chromium/url_parts.hpp"

namespace quelt::framework::chromium {

// The page's invoke channel posts to "<prefix><kind>/<command>" on its own origin, where kind
// is "json" (the body is the JSON text of the arguments) or "bytes" (the body is raw bytes).
inline constexpr std::string_view kInvokePathPrefix = "/__quelt_ipc__/";

struct Route {
  enum Kind { Serve, Invoke, Fail, Continue } kind = Fail;
  std::string scheme;      // Serve, Invoke: the registered scheme that owns the origin
  std::string command;     // Invoke: the command name (percent-decoded)
  bool json_body = false;  // Invoke: the body is the JSON text of the arguments
};

bool is_localhost_name(std::string_view host);

// The scheme that serves `parts` (http, no explicit port, a host that a registered scheme
// serves); none otherwise.
std::optional<std::string> serving_scheme(const UrlParts &parts,
                                          const std::vector<std::string> &schemes);

Route route_request(std::string_view method, std::string_view url,
                    const std::vector<std::string> &schemes);

// Percent-decoding of a path segment; none when an escape is broken.
std::optional<std::string> percent_decode(std::string_view text);

// The value of a request header by case-insensitive name from the DevTools headers object.
std::optional<std::string> header_value(const nlohmann::json &headers, std::string_view name);

// The exact request body: the Base64 parts of postDataEntries (binary-safe); postData only when
// there are no entries. False when an entry is not valid Base64.
bool request_body(const nlohmann::json &request, std::vector<std::uint8_t> &body);

}  // namespace quelt::framework::chromium
