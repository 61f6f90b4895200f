#include "app/schemes.hpp"

namespace quelt::app {

framework::SchemeHandler quelt_scheme_handler() {
  return [](framework::SchemeRequest, framework::SchemeResponder responder) {
    responder.respond(framework::text_response(503, "no web build is available"));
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
