#include "app/schemes.hpp"

#include "agent/agent_scheme.hpp"
#include "app/ui_language.hpp"
#include "base/async/runtime.hpp"
#include "hosted/browser_road.hpp"
#include "web_bundle/app_scheme.hpp"

#ifdef QUELT_TEST_BUILD
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#endif

namespace quelt::app {

namespace {

#ifdef QUELT_TEST_BUILD
// Test builds only: when QUELT_TEST_QUELTAPP_PAGE names a readable file, every queltapp request
// is answered with it as an HTML page, so that end-to-end tests can run a page in a cross-site
// hosted-app frame. The file is small and local; it is read on the event loop.
std::optional<framework::SchemeResponse> test_queltapp_page() {
  const char *path = ::getenv("QUELT_TEST_QUELTAPP_PAGE");
  if (!path || !*path) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  framework::SchemeResponse response;
  response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  response.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return response;
}
#endif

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
          responder.respond(web_bundle::to_scheme_response(
              web_bundle::serve_main_request(*active, content, current_ui_language())));
        });
  };
}

framework::SchemeHandler queltapp_scheme_handler(std::shared_ptr<AppSlot> slot) {
  return [slot](framework::SchemeRequest request, framework::SchemeResponder responder) {
#ifdef QUELT_TEST_BUILD
    if (auto page = test_queltapp_page()) {
      responder.respond(std::move(*page));
      return;
    }
#endif
    auto app = slot->get();
    if (!app) {
      responder.respond(framework::text_response(503, "Quelt is not running"));
      return;
    }
    hosted::hosted_scheme_request(*app, std::move(request), std::move(responder));
  };
}

framework::SchemeHandler queltagent_scheme_handler() {
  return agent::agent_scheme_handler();
}

}  // namespace quelt::app
