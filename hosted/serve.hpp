// serve_hosted_request: one request for a host below queltapp.localhost. The relay host goes to
// the relay file server on the blocking pool; an app host's GET or HEAD is entered in
// HostedRequests and handed to window `main` through its page hook
// `__queltDesktopServeHosted(id, uri)`, whose answer comes back by hosted_respond; everything
// else is answered at once with a plain-text error.
#pragma once

#include <string>

#include "framework/application.hpp"
#include "framework/scheme.hpp"

namespace quelt::hosted {

inline constexpr const char *kHostedLogTarget = "quelt_desktop_lib::hosted";
inline constexpr const char *kHostedMainWindow = "main";

// The page hook call for request `id`: the URI is written as a JSON string literal.
std::string hosted_hook_script(std::uint64_t id, const std::string &uri);

// The URI text the page and the log lines get: the URI without its fragment.
std::string hosted_uri_text(std::string_view uri);

// Returns at once; `responder` is called exactly once, now or later from any thread. Only the
// method and the URL of `request` are read.
void serve_hosted_request(const framework::Application &app,
                          const framework::SchemeRequest &request,
                          framework::SchemeResponder responder);

}  // namespace quelt::hosted
