/*
 * Answers the requests the browser has paused for windows, their frames and workers. The session
 * tells which window a request belongs to and the route what becomes of it: it continues, fails,
 * goes to the application's scheme handler or becomes a framework call; tile views branch off to
 * their own handler. Navigation checks and calls into the framework are posted to the event loop,
 * and their answers come back through responders that end in fulfill() or fail_request(). Each
 * responder carries the session and request ids, which is all that ties a late answer to its
 * request.
 */
#include "base/bytes.hpp"
#include "base/log.hpp"
#include "framework/chromium/devtools_wire.hpp"
#include "framework/chromium/engine.hpp"
#include "framework/chromium/url_parts.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = kLogTarget;
// Largest reply of a direct post to the invoke path: its body travels whole in one DevTools
// command, in Base64, and must stay well below what the browser accepts in one message.
constexpr std::size_t kMaxFetchReply = 40u << 20;

// Keeps order and repeated names: two Set-Cookie headers give two objects in the list, where a
// JSON object keyed by name would hold only one.
json header_list(const Headers &headers) {
  json list = json::array();
  for (const auto &[name, value] : headers) list.push_back({{"name", name}, {"value", value}});
  return list;
}

}  // namespace

// A paused request stays pending in the browser until it is continued, failed or fulfilled, so a
// new branch here has to lead to one of the three. This runs on the event thread and must not
// wait.
void ChromiumEngine::on_request_paused(const DevToolsEvent &event) {
  const json &p = event.params;
  const std::string request_id = string_at(p, "requestId");
  const json &request = object_at(p, "request");
  const std::string url = string_at(request, "url");
  const std::string method = string_at(request, "method");
  auto info = session_info(event.session_id);
  // A session the table does not know, or one without a window, has no rules to apply; its request
  // is let through rather than left hanging.
  if (!info || !info->window) {
    send("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id);
    return;
  }
  if (info->window->tile) return on_tile_request_paused(event, *info);
  Route route = route_request(method, url, schemes);
  // All three conditions are needed: a cross-site frame loads its documents in a session of its
  // own, and a frame that shares the window's session differs from the top-level one only by its
  // frame id.
  const bool top_level_document = info->kind == SessionInfo::Window &&
                                  string_at(p, "resourceType") == "Document" &&
                                  string_at(p, "frameId") == info->window->target_id;
  // Comes before the application's check, which is therefore not asked about a navigation refused
  // here. The call uses up the matching foreign request, so it may be made only once per paused
  // request and only for top-level documents.
  if (top_level_document && started_by_other_origin(*info->window, request)) {
    // A frame of another origin may not take the window's page away: the page stays.
    QLOG_WARN(kTarget,
              "refused a navigation of window {} to {} that a frame of another origin "
              "started",
              info->window->label, url);
    fail_request(event.session_id, request_id, "Aborted");
    return;
  }
  // The decision belongs to the application and is taken on the event loop; the request stays
  // paused meanwhile. The event and route are copied because the caller's event ends with this
  // call, and the shared pointer keeps the window alive.
  if (top_level_document && info->window->options.on_navigation) {
    auto window = info->window;
    post([this, self = shared_from_this(), window, event, route, url] {
      if (window->options.on_navigation(url) == NavigationDecision::Deny) {
        // Aborted keeps the current page (an error reason would show an error page).
        fail_request(event.session_id, string_at(event.params, "requestId"), "Aborted");
        return;
      }
      proceed(event, route, *window);
    });
    return;
  }
  proceed(event, route, *info->window);
}

// Runs on the event thread, or on the event loop after a navigation check, so whatever it calls
// must work on both.
void ChromiumEngine::proceed(const DevToolsEvent &event, const Route &route, WindowState &window) {
  const json &p = event.params;
  const std::string request_id = string_at(p, "requestId");
  switch (route.kind) {
    case Route::Continue:
      send("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id,
           log_failure("continuing a request"));
      return;
    case Route::Fail:
      fail_request(event.session_id, request_id, "NameNotResolved");
      return;
    case Route::Serve:
      return serve(event, route, window);
    case Route::Invoke:
      return invoke(event, route, window);
  }
}

void ChromiumEngine::serve(const DevToolsEvent &event, const Route &route, WindowState &window) {
  const json &request = object_at(event.params, "request");
  SchemeRequest req;
  req.method = string_at(request, "method");
  req.url = string_at(request, "url");
  req.webview_label = window.label;
  if (auto headers = request.find("headers"); headers != request.end() && headers->is_object())
    for (auto it = headers->begin(); it != headers->end(); ++it)
      if (it->is_string()) req.headers.emplace_back(it.key(), it->get<std::string>());
  // A body that cannot be read fails the request, so the application never handles one with its
  // content missing.
  if (!request_body(request, req.body)) {
    fail_request(event.session_id, string_at(event.params, "requestId"), "Failed");
    return;
  }
  // The application may answer late and from any thread; the weak pointer lets the engine end
  // first, and the answer is then dropped.
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  SchemeResponder responder(
      [weak, session = event.session_id,
       request_id = string_at(event.params, "requestId")](SchemeResponse response) {
        auto self = weak.lock();
        if (!self) return;
        if (response.fail) return self->fail_request(session, request_id, "NameNotResolved");
        self->fulfill(session, request_id, response.status, response.headers, response.body.data(),
                      response.body.size());
      });
  post([this, self = shared_from_this(), scheme = route.scheme, req = std::move(req),
        responder]() mutable {
    if (BackendHost *h = host.load()) h->deliver_scheme_request(scheme, std::move(req), responder);
  });
}

void ChromiumEngine::invoke(const DevToolsEvent &event, const Route &route, WindowState &window) {
  const json &p = event.params;
  const std::string request_id = string_at(p, "requestId");
  const json &request = object_at(p, "request");
  const std::string url = string_at(request, "url");
  const Headers json_headers = {{"Content-Type", "application/json; charset=utf-8"},
                                {"Cache-Control", "no-store"}};
  // Sends the text as a JSON string, quotes included, to match the declared content type.
  auto answer_now = [&](int status, const std::string &text) {
    const std::string body = json(text).dump();
    fulfill(event.session_id, request_id, status, json_headers,
            reinterpret_cast<const std::uint8_t *>(body.data()), body.size());
  };

  auto origin_header = header_value(object_at(request, "headers"), "Origin");
  const std::string url_origin = origin_of(url);
  // The channel is same-origin only: a cross-origin post is refused outright.
  if (origin_header && *origin_header != url_origin)
    return answer_now(403, "cross-origin IPC refused");

  InvokeCall call;
  call.command = route.command;
  call.window_label = window.label;
  call.webview_label = window.label;
  call.origin_header = origin_header;
  // The origin recorded from the browser's navigation events comes first. Only when the table has
  // none for this frame does the Origin header stand in, and without that header the origin of the
  // requested URL.
  call.frame_origin = sessions_.frame_origin(event.session_id, string_at(p, "frameId"));
  if (call.frame_origin.empty()) call.frame_origin = origin_header.value_or(url_origin);
  {
    auto page = window.page.lock();
    if (!page->current_url.empty()) call.current_url = page->current_url;
  }
  Bytes body;
  if (!request_body(request, body)) return answer_now(400, "unreadable IPC body");
  if (route.json_body) {
    auto args = json_invoke_arguments(
        std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
    if (!args.ok()) return answer_now(400, args.error());
    call.body = std::move(args).value();
  } else {
    call.body = std::move(body);
  }
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  call.responder = InvokeResponder([weak, session = event.session_id, request_id,
                                    json_headers](InvokeAnswer answer) {
    auto self = weak.lock();
    if (!self) return;
    // Measured before Base64, which turns 3 bytes into 4: a reply of exactly 40 MiB still passes
    // and travels as about 53.3 MiB. A larger one is replaced by an error, which goes out with
    // status 400.
    if (answer.json.size() > kMaxFetchReply) {
      answer = {false, json("IPC reply too large for a direct post: the limit is " +
                            std::to_string(kMaxFetchReply >> 20) + " MiB")
                           .dump()};
    }
    self->fulfill(session, request_id, answer.ok ? 200 : 400, json_headers,
                  reinterpret_cast<const std::uint8_t *>(answer.json.data()), answer.json.size());
  });
  post([this, self = shared_from_this(), call = std::move(call)]() mutable {
    if (BackendHost *h = host.load()) h->deliver_invoke(std::move(call));
  });
}

void ChromiumEngine::fulfill(const std::string &session, const std::string &request_id, int status,
                             const Headers &headers, const std::uint8_t *body, std::size_t size) {
  // A status outside 200 to 599 becomes 500: 0 or 101 is replaced, 204 stays.
  if (status < 200 || status > 599) status = 500;
  // Written by hand: the Base64 body is copied in one run, not escaped character by character.
  std::string params = "{\"requestId\":";
  append_json_string(params, request_id);
  params += ",\"responseCode\":" + std::to_string(status) + ",\"responseHeaders\":";
  // With the replace handler, invalid UTF-8 in a header becomes a replacement character; the
  // default handler would throw.
  params += header_list(headers).dump(-1, ' ', false, json::error_handler_t::replace);
  params += ",\"body\":\"";
  // Base64 text contains no quote or backslash, so it can stand between the quotes unescaped.
  params += base64_encode(ByteView(body, size));
  params += "\"}";
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  auto on_reply = [weak, session, request_id](DevToolsReply reply) {
    if (reply.ok()) return;
    // A response the browser refuses (a bad header) must not leave the page waiting.
    QLOG_DEBUG(kTarget, "fulfilling a request failed: {}", reply.error());
    if (auto self = weak.lock())
      self->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Failed"}},
                 session);
  };
  // The callback is moved only when there is a pipe, so the other branch can still call it.
  if (auto p = pipe())
    p->send_text("Fetch.fulfillRequest", std::move(params), session, std::move(on_reply));
  else
    on_reply(make_error("the browser is not running"));
}

void ChromiumEngine::fail_request(const std::string &session, const std::string &request_id,
                                  const char *reason) {
  send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", reason}}, session,
       log_failure("failing a request"));
}

// Only the ids, method and size of the message are used here, enough to answer the request without
// its content. The size is rounded down to whole MiB: 157,286,399 bytes are reported as 149.
void ChromiumEngine::on_message_skipped(const SkippedMessage &message) {
  if (message.method != "Fetch.requestPaused" || message.request_id.empty()) return;
  const std::string text =
      json("request body too large for the shell (" + std::to_string(message.size >> 20) +
           " MiB as the browser reports it)")
          .dump();
  fulfill(message.session_id, message.request_id, 413,
          {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}},
          reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

}  // namespace quelt::framework::chromium
