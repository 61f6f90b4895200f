// Tile views of the Chromium backend: their set-up, page events and request checks.
#include <algorithm>
#include <cctype>

#include "base/log.hpp"
#include "framework/chromium/engine.hpp"
#include "framework/chromium/navigation_guard.hpp"
#include "framework/chromium/request_routing.hpp"
#include "framework/chromium/url_parts.hpp"
#include "platform/x11_window.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = kLogTarget;

}  // namespace

Result<std::shared_ptr<WindowState>> ChromiumEngine::create_tile(const WindowState &parent,
                                                                 const TileViewOptions &opts) {
  auto state = std::make_shared<WindowState>();
  state->label = opts.label;
  state->tile = true;
  state->options.label = opts.label;
  state->options.url = opts.url;
  state->options.on_navigation = opts.on_navigation;
  state->options.on_new_window = opts.on_new_window;
  state->on_page_load = opts.on_page_load;
  QUELT_CHECK(claim_page(state));
  if (state->x11_window != 0) {
    // A window of its own over the parent's page: no frame from the window manager, and a
    // transient of the parent, so that it is stacked just above it (never above another
    // program's windows), minimised and restored with it and not listed beside it.
    for (Status hinted :
         {platform::x11_set_undecorated(state->x11_window),
          parent.x11_window ? platform::x11_set_transient_for(state->x11_window, parent.x11_window)
                            : Status()})
      if (!hinted.ok()) QLOG_WARN(kTarget, "tile view {}: {}", opts.label, hinted.error());
  }
  if (!opts.url.empty())
    send("Page.navigate", {{"url", opts.url}}, state->session_id,
         log_failure("navigating tile view " + opts.label));
  return state;
}

Status ChromiumEngine::configure_tile_session(const std::string &session, const WindowState &tile) {
  // Every request is paused: documents for the navigation check, the rest so that no
  // *.localhost name is ever served to or reached from a tile.
  SetupCommands commands = {
      {"Page.enable", json::object()},
      {"Fetch.enable",
       {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}},
      {"Runtime.enable", json::object()},
  };
  return run_page_setup(session, "tile view " + tile.label, tile, std::move(commands));
}

void ChromiumEngine::on_tile_request_paused(const DevToolsEvent &event, const SessionInfo &info) {
  const json &p = event.params;
  const std::string request_id = string_at(p, "requestId");
  const std::string url = string_at(object_at(p, "request"), "url");
  auto parts = split_url(url);
  const bool local = !parts || is_localhost_name(parts->host);
  const bool top_level_document = info.kind == SessionInfo::Window &&
                                  string_at(p, "resourceType") == "Document" &&
                                  string_at(p, "frameId") == info.window->target_id;
  if (top_level_document && info.window->options.on_navigation) {
    auto window = info.window;
    post([this, self = shared_from_this(), window, session = event.session_id, request_id, url,
          local] {
      const bool refused = window->options.on_navigation(url) == NavigationDecision::Deny;
      if (refused || local) {
        // No content: the browser stays on the current page, as for a cancelled navigation.
        fulfill(session, request_id, 204, {}, nullptr, 0);
        return;
      }
      send("Fetch.continueRequest", {{"requestId", request_id}}, session,
           log_failure("continuing a tile request"));
    });
    return;
  }
  if (local) return fail_request(event.session_id, request_id, "NameNotResolved");
  send("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id,
       log_failure("continuing a tile request"));
}

void ChromiumEngine::on_tile_page_event(const DevToolsEvent &event) {
  auto info = session_info(event.session_id);
  if (!info || info->kind != SessionInfo::Window || !info->window->tile) return;
  auto tile = info->window;
  const std::string &m = event.method;
  if (m == "Page.frameRequestedNavigation") {
    if (string_at(event.params, "frameId") != tile->target_id) return;
    std::string url = string_at(event.params, "url");
    std::string scheme = url.substr(0, std::min(url.find(':'), url.size()));
    for (char &c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // http(s) documents pass the request check; about:, blob: and data: documents the
    // navigation guard. What is left never reaches either: links for other programs.
    if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "blob" ||
        scheme == "data" || scheme == "javascript")
      return;
    post([tile, url = std::move(url)] {
      if (tile->options.on_navigation) (void)tile->options.on_navigation(url);
    });
    return;
  }
  if (m == "Page.frameStartedLoading" && string_at(event.params, "frameId") != tile->target_id)
    return;
  if (m == "Page.frameNavigated") {
    // A page restored from the back-forward cache does not load again: its return is its load.
    const json &frame = object_at(event.params, "frame");
    if (frame.contains("parentId") || string_at(event.params, "type") != "BackForwardCacheRestore")
      return;
  }
  const PageLoad kind = m == "Page.frameStartedLoading" ? PageLoad::Started : PageLoad::Finished;
  post([tile, kind] {
    if (tile->is_closed()) return;
    if (tile->on_page_load) tile->on_page_load(kind);
  });
}

}  // namespace quelt::framework::chromium
