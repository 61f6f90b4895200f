#include "app/schemes.hpp"

#include "app/ui_language.hpp"
#include "base/async/runtime.hpp"
#include "web_bundle/app_scheme.hpp"

namespace quelt::app {

namespace {

framework::SchemeResponse to_scheme_response(web_bundle::ContentResponse content) {
  framework::SchemeResponse response;
  response.status = content.status;
  response.headers = std::move(content.headers);
  response.body = std::move(content.body);
  return response;
}

}  // namespace

framework::SchemeHandler quelt_scheme_handler(std::shared_ptr<AppSlot> slot) {
  return [slot](framework::SchemeRequest request, framework::SchemeResponder responder) {
    auto app = slot->get();
    auto active = app ? app->state<web_bundle::ActiveWeb>() : nullptr;
    if (!active) {
      responder.respond(framework::text_response(503, "no web build is available"));
      return;
    }
    // File work runs on the blocking pool, never on the event loop.
    app->runtime().spawn_blocking(
        [active, responder,
         content = web_bundle::ContentRequest{std::move(request.method), std::move(request.url)}] {
          responder.respond(to_scheme_response(
              web_bundle::serve_main_request(*active, content, current_ui_language())));
        });
  };
}

framework::SchemeHandler queltapp_scheme_handler() {
  return [](framework::SchemeRequest, framework::SchemeResponder responder) {
    responder.respond(framework::text_response(503, "hosted apps are not available"));
  };
}

framework::SchemeHandler queltagent_scheme_handler() {
  return [](framework::SchemeRequest, framework::SchemeResponder responder) {
    responder.respond(framework::text_response(404, "not found"));
  };
}

}  // namespace quelt::app
