// The rules of the page's HTTP requests that need no network: which request headers are sent,
// which response headers the page sees, the reason phrases, method tokens, event streams and
// what a redirect does to the next request. Pure functions, tested directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/url/url.hpp"

namespace quelt::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The standard reason phrase of a status code (the IANA registry, and "I'm a teapot" for 418);
// empty for a code without one.
std::string_view reason_phrase(int status);

// An HTTP method token (RFC 9110): non-empty, token characters only.
bool is_method_token(std::string_view method);

// A header name that may be sent: a non-empty token.
bool is_header_name(std::string_view name);
// A header value that may be sent: no control character other than tab, no DEL.
bool is_header_value(std::string_view value);

// Whether a page header is left out of the request: the connection's own headers, Host, Cookie,
// Origin, Referer, Accept-Encoding, and every name beginning with "sec-" or "proxy-" (any case).
bool is_dropped_request_header(std::string_view name);

// The response headers for the page: names lower-cased, values of one name together in the
// order their names first appear, without Set-Cookie and without values holding a byte other
// than tab or printable ASCII.
HeaderList page_response_headers(const HeaderList &raw);

// The first Content-Type is text/event-stream (after leading blanks, any case, only the prefix
// counts).
bool is_event_stream(const HeaderList &raw);

// The value of the first header of that name (any case).
std::optional<std::string> first_header(const HeaderList &headers, std::string_view name);

// Whether the client decodes the body of a response with these headers: its Content-Encoding
// headers name at least one coding besides identity, and only gzip (x-gzip), br and deflate.
// Bodies in any other coding pass through as sent.
bool content_decoded_by_client(const HeaderList &raw);

bool is_redirect_status(int status);

// What a followed redirect does to the request: 301 and 302 of a POST and every 303 (but a
// HEAD) go on as GET without a body; 307 and 308 keep method and body.
struct RedirectStep {
  std::string method;
  bool keep_body = true;
};
RedirectStep redirect_step(int status, const std::string &method);

// Headers for the request that follows a redirect: without Authorization and Cookie when the
// origin changes, and without the body's headers when the body is dropped.
HeaderList redirect_headers(const HeaderList &headers, bool same_origin, bool keep_body);

// Lower-cases ASCII letters.
std::string ascii_lower(std::string_view text);

}  // namespace quelt::net
