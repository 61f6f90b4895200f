// The browser's road for hosted apps. Every request of a web view for a host below
// queltapp.localhost reaches the `queltapp` scheme's handler (the browser backend pauses each
// one, from the window, its frames and its workers alike, and keeps it keyed by its DevTools
// session and request id until answered). Only the window that the road was installed for
// (window `main`) is served: its requests go to serve_hosted_request with a responder that
// makes the answer fit for the browser; the same hosts asked for by any other window fail as
// if the name did not exist. The bare host queltapp.localhost is the scheme's own and has no
// app label (404).
#pragma once

#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "framework/application.hpp"
#include "framework/scheme.hpp"

namespace quelt::hosted {

inline constexpr const char *kHostedWindowsLogTarget = "quelt_desktop_lib::hosted_windows";
inline constexpr const char *kHostedFilter = "http://*.queltapp.localhost/*";
// Largest response body handed to the browser: it travels in one DevTools message, in Base64.
inline constexpr std::size_t kMaxHostedBody = 32u << 20;

// Which window the road serves; registered by install_hosted_filter.
struct HostedRoad {
  std::string window_label;
};

// Installs the road for window `main`, which must exist (the setup step has just created it).
Status install_hosted_filter(const framework::Application &app);

// The handler of the `queltapp` scheme.
void hosted_scheme_request(const framework::Application &app, framework::SchemeRequest request,
                           framework::SchemeResponder responder);

// The response as the browser gets it: header names lower-cased, values with a byte other than
// tab or printable ASCII left out, and a body above kMaxHostedBody replaced by a 500.
framework::SchemeResponse to_browser_response(framework::SchemeResponse response,
                                              const std::string &uri);

}  // namespace quelt::hosted
