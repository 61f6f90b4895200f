// The reader of a request head that the sign-in's loopback server receives from the browser.
#pragma once

#include <string>
#include <string_view>

namespace quelt::net {

// The request target of a complete head (its bytes read as UTF-8, invalid sequences replaced),
// or empty when the request line is not a GET of a target beginning with '/'.
std::string loopback_request_target(std::string_view head);

// The callback test: a piece of the query (after the first '?', split at '&') begins with
// "code=" or "error=", byte for byte.
bool has_code_or_error_param(std::string_view target);

}  // namespace quelt::net
