/*
 * Answers the agent windows' requests for their page files from data carried in the program. The
 * scheme handler passes the web view's label and the URL to serve_agent_asset, which checks the
 * label before it looks at the path, then searches the file table. Each outcome is built by
 * agent_asset_response, so refusals and misses carry the same headers as pages.
 */
#include "agent/agent_scheme.hpp"

#include "agent/agent_pages.hpp"
#include "base/log.hpp"

namespace quelt::agent {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::agent::ui";

// The path of an absolute URI: after the authority, up to the query or fragment.
std::string_view uri_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  auto path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return "/";
  rest = rest.substr(path_start);
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

bool is_agent_window_label(std::string_view label) {
  return label == "agent-settings" || label.starts_with("agent-pairing-");
}

framework::SchemeResponse agent_asset_response(int status, std::string_view mime,
                                               std::string_view body) {
  framework::SchemeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::string(mime)},
                      {"Content-Security-Policy", std::string(kAgentPagePolicy)},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"}};
  response.body.assign(body.begin(), body.end());
  return response;
}

framework::SchemeResponse serve_agent_asset(std::string_view label, std::string_view uri) {
  if (!is_agent_window_label(label)) {
    QLOG_WARN(kTarget, "agent ui: refused {} for window {}", uri, label);
    return agent_asset_response(403, "text/plain", "forbidden");
  }
  std::string_view name = uri_path(uri);
  while (name.starts_with('/')) name.remove_prefix(1);
  // The remaining path is compared whole and is not percent-decoded, so "pages/settings.html" does
  // not match a file named "settings.html".
  for (const AgentPageFile &file : agent_page_files())
    if (file.name == name) return agent_asset_response(200, file.mime, file.body);
  return agent_asset_response(404, "text/plain", "not found");
}

framework::SchemeHandler agent_scheme_handler() {
  return [](framework::SchemeRequest request, framework::SchemeResponder responder) {
    responder.respond(serve_agent_asset(request.webview_label, request.url));
  };
}

}  // namespace quelt::agent
