/*
 * Routes a request by its host and leads it to its answer. A relay request is answered from a job
 * on the blocking pool. An app request is entered in HostedRequests, its hook script is run in the
 * main window, and a timer is started. The page's answer, a failed eval and the timer all finish
 * through complete_hosted_request with the same id, so the first one answers and the later ones
 * find nothing pending.
 */
#include "hosted/serve.hpp"

#include <asio/steady_timer.hpp>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "hosted/hosted_hosts.hpp"
#include "hosted/hosted_requests.hpp"
#include "web_bundle/active_web.hpp"
#include "web_bundle/content_response.hpp"
#include "web_bundle/relay_files.hpp"

namespace quelt::hosted {

namespace {

using framework::text_response;

void serve_relay(const framework::Application &app, const framework::SchemeRequest &request,
                 framework::SchemeResponder responder) {
  auto active = app.state<web_bundle::ActiveWeb>();
  if (!active) {
    responder.respond(text_response(503, "Quelt is not running"));
    return;
  }
  // The snapshot is taken here; the files are read on the blocking pool.
  app.runtime().spawn_blocking([root = web_bundle::current_web_root(*active), responder,
                                content = web_bundle::ContentRequest{request.method, request.url}] {
    responder.respond(web_bundle::to_scheme_response(web_bundle::serve_relay_file(root, content)));
  });
}

// Answers the request with 504 once the answer time is over, unless it was answered before.
void start_timeout(const framework::Application &app, std::shared_ptr<HostedRequests> requests,
                   std::uint64_t id, std::string uri) {
  auto timer =
      std::make_shared<asio::steady_timer>(app.runtime().loop(), requests->answer_timeout());
  // The handler holds the timer's own shared_ptr. Without it the timer would be destroyed when
  // this function returns, which cancels the wait, and the timeout would never be answered.
  timer->async_wait([timer, requests, id, uri = std::move(uri)](const asio::error_code &ec) {
    if (ec) return;  // the loop has ended: pending requests are dropped with the program
    // An early answer does not cancel the timer; it runs out, finds the id gone and logs nothing.
    if (complete_hosted_request(*requests, id, text_response(504, "Quelt did not answer")))
      QLOG_WARN(kHostedLogTarget, "hosted app request timed out: {}", uri);
  });
}

}  // namespace

// A page without the hook makes the script do nothing, and the request then waits for the timeout.
// Id 7 with the URI a"b gives the arguments (7, "a\"b"). Invalid UTF-8 in the URI is replaced,
// where the default dump would throw.
std::string hosted_hook_script(std::uint64_t id, const std::string &uri) {
  return "window.__queltDesktopServeHosted && window.__queltDesktopServeHosted(" +
         std::to_string(id) + ", " +
         nlohmann::json(uri).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

// Without a '#', find returns npos and substr keeps the whole text; "p?q#f" becomes "p?q".
std::string hosted_uri_text(std::string_view uri) {
  return std::string(uri.substr(0, uri.find('#')));
}

void serve_hosted_request(const framework::Application &app,
                          const framework::SchemeRequest &request,
                          framework::SchemeResponder responder) {
  const std::string uri = hosted_uri_text(request.url);
  const auto host = web_bundle::split_url(uri).host;
  const HostedHost kind = host ? classify_hosted_host(*host) : HostedHost::Unknown;
  // Relay requests leave before the method check below; their method is passed on to
  // serve_relay_file.
  if (kind == HostedHost::Relay) return serve_relay(app, request, std::move(responder));
  if (kind != HostedHost::App) {
    responder.respond(text_response(404, "unknown app origin"));
    return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    responder.respond(text_response(405, "method not allowed"));
    return;
  }
  auto requests = app.state<HostedRequests>();
  auto main = app.window(kHostedMainWindow);
  if (!requests || !main) {
    responder.respond(text_response(503, "Quelt is not running"));
    return;
  }
  // The entry must exist before the script runs, because the script carries its id. The responder
  // has moved into it, so from here on the request can only be answered through the id.
  const std::uint64_t id = requests->add(std::move(responder));
  if (Status handed = main->eval(hosted_hook_script(id, uri)); !handed.ok()) {
    QLOG_WARN(kHostedLogTarget, "hosted app request {}: {}", uri, handed.error());
    complete_hosted_request(*requests, id, text_response(503, "Quelt is not running"));
    return;
  }
  start_timeout(app, std::move(requests), id, uri);
}

}  // namespace quelt::hosted
