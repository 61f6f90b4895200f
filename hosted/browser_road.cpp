/*
 * Sorts requests of the `queltapp` scheme by host and passes those it accepts to
 * serve_hosted_request. Hosts below the hosted domain need the HostedRoad that
 * install_hosted_filter put into the application's state, so until that has run they are refused.
 * For these hosts the responder is wrapped, and the answer goes through to_browser_response on its
 * way back, even when it comes after the handler has returned. Other hosts keep their own request
 * and responder.
 */
#include "hosted/browser_road.hpp"

#include <algorithm>
#include <memory>

#include "base/log.hpp"
#include "base/url/url.hpp"
#include "hosted/hosted_hosts.hpp"
#include "hosted/serve.hpp"
#include "net/http_rules.hpp"
#include "web_bundle/content_response.hpp"

namespace quelt::hosted {

namespace {

// An empty value passes; CR, LF, DEL and bytes from 0x80 up do not.
bool is_printable_value(const std::string &value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

}  // namespace

Status install_hosted_filter(const framework::Application &app) {
  if (!app.window(kHostedMainWindow)) return make_error("hosted apps: there is no window main");
  app.manage(std::make_shared<HostedRoad>(HostedRoad{kHostedMainWindow}));
  QLOG_INFO(kHostedWindowsLogTarget, "hosted apps: request road {} installed for window {}",
            kHostedFilter, kHostedMainWindow);
  return Status();
}

framework::SchemeResponse to_browser_response(framework::SchemeResponse response,
                                              const std::string &uri) {
  // A body of exactly 33554432 bytes still passes. The size is that of the raw body, before Base64
  // makes it longer. The 500 replaces the whole response, so none of the original headers survive.
  if (response.body.size() > kMaxHostedBody) {
    QLOG_WARN(kHostedWindowsLogTarget,
              "hosted app response for {} too large: {} bytes, the limit is {} bytes", uri,
              response.body.size(), kMaxHostedBody);
    return framework::text_response(500, "hosted app response too large");
  }
  framework::Headers headers;
  for (auto &[name, value] : response.headers)
    if (is_printable_value(value)) headers.emplace_back(net::ascii_lower(name), std::move(value));
  response.headers = std::move(headers);
  return response;
}

void hosted_scheme_request(const framework::Application &app, framework::SchemeRequest request,
                           framework::SchemeResponder responder) {
  const auto host = web_bundle::split_url(request.url).host;
  // A URL without a host also goes this way, with neither the window check nor the response
  // filter.
  if (!host || !is_below_hosted_domain(*host)) {
    serve_hosted_request(app, request, std::move(responder));
    return;
  }
  auto road = app.state<HostedRoad>();
  if (!road || request.webview_label != road->window_label) {
    QLOG_DEBUG(kHostedWindowsLogTarget, "hosted app request of window {} refused: {}",
               request.webview_label, hosted_uri_text(request.url));
    framework::SchemeResponse refused;
    refused.fail = true;
    responder.respond(std::move(refused));
    return;
  }
  const std::string uri = hosted_uri_text(request.url);
  // The lambda holds its own copies of the responder and the URI, because the answer may come
  // later. It is built before the checks below so that their 400 takes the same path.
  framework::SchemeResponder browser([responder, uri](framework::SchemeResponse response) {
    responder.respond(to_browser_response(std::move(response), uri));
  });
  // Only the method and the URI go on; the request's headers and body are not passed.
  framework::SchemeRequest bare{.method = std::move(request.method), .url = uri};
  if (!net::is_method_token(bare.method) || !url::parse(uri).ok()) {
    QLOG_WARN(kHostedWindowsLogTarget, "hosted app request {}: {}", uri,
              net::is_method_token(bare.method) ? "not a URL" : "invalid HTTP method");
    framework::SchemeResponse bad;
    bad.status = 400;
    browser.respond(std::move(bad));
    return;
  }
  serve_hosted_request(app, bare, std::move(browser));
}

}  // namespace quelt::hosted
