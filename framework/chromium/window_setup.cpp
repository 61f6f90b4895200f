// The set-up of windows' pages: a page target claimed for each window, its session configured
// before the page runs, its size and place, and under a display its X11 window and icon.
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "framework/chromium/binding_road.hpp"
#include "framework/chromium/engine.hpp"
#include "framework/chromium/navigation_guard.hpp"
#include "framework/chromium/page_ipc_script.hpp"
#include "framework/chromium/url_parts.hpp"
#include "platform/dialogs.hpp"
#include "platform/x11_window.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = kLogTarget;
constexpr std::chrono::seconds kAttachTimeout{15};

// Every *.localhost request is paused (and routed again on the parsed URL); top-level windows
// also pause every document request so that navigations can be checked.
json localhost_pattern() {
  return {{"urlPattern", "*://*.localhost*"}, {"requestStage", "Request"}};
}
json document_pattern() {
  return {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}};
}

}  // namespace

void ChromiumEngine::configure_frame_session(const std::string &session,
                                             const WindowState &window) {
  send("Page.enable", json::object(), session);
  send("Network.setBypassServiceWorker", {{"bypass", true}}, session);
  send("Fetch.enable", {{"patterns", json::array({localhost_pattern()})}}, session,
       log_failure("intercepting a frame"));
  for (const InitScript &script : window.options.init_scripts)
    if (script.frames == ScriptFrames::AllFrames)
      send("Page.addScriptToEvaluateOnNewDocument", {{"source", script.source}}, session);
  send("Target.setAutoAttach",
       {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session);
}

void ChromiumEngine::configure_worker_session(const std::string &session) {
  // A worker's requests are the window's too: intercepted, and never answered by a service
  // worker in place of the shell.
  send("Network.setBypassServiceWorker", {{"bypass", true}}, session,
       log_failure("bypassing service workers for a worker"));
  send("Fetch.enable", {{"patterns", json::array({localhost_pattern()})}}, session,
       log_failure("intercepting a worker"));
}

Status ChromiumEngine::configure_window_session(const std::string &session,
                                                const WindowState &window) {
  SetupCommands commands = {
      {"Page.enable", json::object()},
      {"Network.setBypassServiceWorker", {{"bypass", true}}},
      {"Fetch.enable", {{"patterns", json::array({localhost_pattern(), document_pattern()})}}},
      // The binding road of the invoke channel: the binding in every document of the window
      // and the execution contexts that tell who calls it.
      {"Runtime.addBinding", {{"name", kIpcBindingName}}},
      {"Runtime.enable", json::object()},
      {"Page.addScriptToEvaluateOnNewDocument",
       {{"source", page_ipc_script(window.label == kBulkWindow ? bulk.get() : nullptr)}}},
  };
  if (window.label == kBulkWindow && bulk) {
    // The browser asks the user before a page reaches a loopback address; the main page may
    // reach the bulk road without asking (no other origin may). Without it the page falls back
    // to the binding road.
    auto granted = call("Browser.setPermission", {{"permission", {{"name", "loopback-network"}}},
                                                  {"setting", "granted"},
                                                  {"origin", origin_of(window.options.url)}});
    if (!granted.ok())
      QLOG_WARN(kTarget, "the main page cannot reach the bulk road: {}", granted.error());
  }
  SetupCommands start_scripts;
  for (const InitScript &script : window.options.init_scripts) {
    const std::string source =
        script.frames == ScriptFrames::TopLevelOnly ? top_level_only(script.source) : script.source;
    start_scripts.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", source}}});
  }
  return run_page_setup(session, "window " + window.label, window, std::move(commands),
                        start_scripts);
}

Status ChromiumEngine::run_page_setup(const std::string &session, const std::string &what,
                                      const WindowState &page, SetupCommands commands,
                                      const SetupCommands &before_start) {
  if (page.options.on_navigation) {
    // Runtime events (enabled before) carry the guard's reports (Runtime.bindingCalled).
    commands.push_back(
        {"Runtime.addBinding",
         {{"name", kNavigationGuardBinding}, {"executionContextName", kNavigationGuardWorld}}});
    commands.push_back(
        {"Page.addScriptToEvaluateOnNewDocument",
         {{"source", navigation_guard_script()}, {"worldName", kNavigationGuardWorld}}});
  }
  commands.insert(commands.end(), before_start.begin(), before_start.end());
  commands.push_back({"Target.setAutoAttach",
                      {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}});
  commands.push_back({"Runtime.runIfWaitingForDebugger", json::object()});
  for (auto &[method, params] : commands) {
    auto reply = call(method, std::move(params), session);
    if (!reply.ok()) return make_error("setting up " + what + ": " + method + ": " + reply.error());
  }
  return {};
}

// The browser sets a window's outer size; the frame around the page (outer minus inner size,
// measured on the settled placeholder page) is added, so that the page gets the inner size
// asked for. Not being resizable and staying on top cannot be asked of this engine over its
// pipe: under a display they become the window manager's hints, set once the size is in place.
// A centred window is then placed in the middle of the screen's work area.
void ChromiumEngine::place_new_window(const WindowState &state) {
  const Size size = state.options.size;
  const bool sized = size.width > 0 && size.height > 0;
  auto win = call("Browser.getWindowForTarget", {{"targetId", state.target_id}});
  if (!win.ok() || !win->contains("windowId")) return;
  int dw = 0, dh = 0;
  std::optional<std::array<int, 4>> area;  // left, top, width, height
  auto frame = call("Runtime.evaluate",
                    {{"expression",
                      "[outerWidth - innerWidth, outerHeight - innerHeight, screen.availLeft || 0, "
                      "screen.availTop || 0, screen.availWidth, screen.availHeight]"},
                     {"returnByValue", true}},
                    state.session_id);
  if (frame.ok()) {
    const json value = frame->value("result", json::object()).value("value", json());
    const bool numbers = value.is_array() && value.size() == 6 &&
                         std::all_of(value.begin(), value.end(),
                                     [](const json &v) { return v.is_number_integer(); });
    if (numbers && value[0].get<int>() >= 0 && value[1].get<int>() >= 0 &&
        value[0].get<int>() < 400 && value[1].get<int>() < 400) {
      dw = value[0].get<int>();
      dh = value[1].get<int>();
    }
    if (numbers && value[4].get<int>() > 0 && value[5].get<int>() > 0)
      area = std::array<int, 4>{value[2].get<int>(), value[3].get<int>(), value[4].get<int>(),
                                value[5].get<int>()};
  }
  const int width = size.width + dw, height = size.height + dh;
  if (sized)
    (void)call("Browser.setWindowBounds",
               {{"windowId", (*win)["windowId"]},
                {"bounds", {{"windowState", "normal"}, {"width", width}, {"height", height}}}});
  // The window manager's hints come after the size: once minimum = maximum is set, it refuses
  // any other size, the one asked for just now included.
  if (state.x11_window != 0) {
    if (!state.options.resizable)
      if (Status fixed = sized ? platform::x11_set_fixed_size(state.x11_window, width, height)
                               : platform::x11_set_fixed_size(state.x11_window);
          !fixed.ok())
        QLOG_WARN(kTarget, "window {}: not resizable failed: {}", state.label, fixed.error());
    if (state.options.always_on_top)
      if (Status above = platform::x11_set_keep_above(state.x11_window, true); !above.ok())
        QLOG_WARN(kTarget, "window {}: always on top failed: {}", state.label, above.error());
  }
  if (sized && state.options.centered && area)
    (void)call("Browser.setWindowBounds",
               {{"windowId", (*win)["windowId"]},
                {"bounds",
                 {{"left", (*area)[0] + std::max(0, ((*area)[2] - width) / 2)},
                  {"top", (*area)[1] + std::max(0, ((*area)[3] - height) / 2)}}}});
}

void ChromiumEngine::restore_window(const std::string &target) {
  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  send("Browser.getWindowForTarget", {{"targetId", target}}, {}, [weak](DevToolsReply reply) {
    auto self = weak.lock();
    if (!reply.ok() || !self || !reply->contains("windowId")) return;
    self->send("Browser.setWindowBounds",
               {{"windowId", (*reply)["windowId"]}, {"bounds", {{"windowState", "normal"}}}}, {});
  });
}

Result<std::string> ChromiumEngine::new_page_target(const std::string &label) {
  if (!headless_) {
    // Under a display only a second start of the browser gives another app-style window (no
    // tabs, no address bar); the page is told apart by a mark in its placeholder page.
    const std::string url = std::string(kPlaceholderPrefix) +
                            std::to_string(windows_.next_window_request()) + "</title>";
    BrowserOptions browser;
    browser.executable = options_.executable;
    browser.profile_dir = options_.profile_dir;
    browser.no_sandbox = ::geteuid() == 0;
    browser.language = options_.language;
    if (Status asked = open_app_window(browser, url); asked.ok()) {
      if (auto found = sessions_.wait_page_at(url, kAttachTimeout)) return std::move(*found);
      QLOG_WARN(kTarget, "no app window appeared for {}; opening an ordinary one", label);
    } else {
      QLOG_WARN(kTarget, "{}; opening an ordinary window for {}", asked.error(), label);
    }
  }
  auto created = call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
  if (!created.ok()) return make_error("cannot open window " + label + ": " + created.error());
  return string_at(*created, "targetId");
}

Result<std::shared_ptr<WindowState>> ChromiumEngine::claim_page(
    std::shared_ptr<WindowState> state) {
  const std::string label = state->label;
  if (sessions_.ended() || windows_.stopping() || !pipe())
    return make_error("the browser is not running");
  QUELT_TRY(target, windows_.reserve(state));
  auto unreserve = [&](Error error) -> Error {
    windows_.remove(state);
    return error;
  };
  if (target.empty()) {
    auto created = new_page_target(label);
    if (!created.ok()) return unreserve(std::move(created).take_error());
    target = std::move(created).value();
  }
  auto placeholder = sessions_.claim_page(target, state, kAttachTimeout);
  if (!placeholder) return unreserve(make_error("window " + label + " did not attach"));
  windows_.claimed(*state);
  const std::string &session = state->session_id;
  Status configured = state->tile ? configure_tile_session(session, *state)
                                  : configure_window_session(session, *state);
  if (!configured.ok()) {
    send("Target.closeTarget", {{"targetId", target}}, {});
    return unreserve(std::move(configured).take_error());
  }
  if (!headless_) find_x11_window(*state, *placeholder);
  return state;
}

void ChromiumEngine::find_x11_window(WindowState &state, const std::string &placeholder_url) {
  const std::string prefix(kPlaceholderPrefix);
  if (placeholder_url.rfind(prefix, 0) != 0) return;
  // "data:text/html,<title>quelt-window-N</title>" is shown as "quelt-window-N".
  std::string title = "quelt-window-" + placeholder_url.substr(prefix.size());
  title = title.substr(0, title.find("</title>"));
  auto found = platform::x11_find_window(title, std::chrono::seconds(10));
  if (!found.ok()) {
    QLOG_WARN(kTarget, "window {}: its X11 window was not found ({})", state.label, found.error());
    return;
  }
  state.x11_window = *found;
  if (icon) windows_.keep_icon(*found, *icon);
}

std::pair<int, int> ChromiumEngine::frame_size(const std::string &session) {
  auto frame = call("Runtime.evaluate",
                    {{"expression", "[outerWidth - innerWidth, outerHeight - innerHeight]"},
                     {"returnByValue", true}},
                    session);
  if (!frame.ok()) return {0, 0};
  const json value = frame->value("result", json::object()).value("value", json());
  if (value.is_array() && value.size() == 2 && value[0].is_number_integer() &&
      value[1].is_number_integer() && value[0].get<int>() >= 0 && value[1].get<int>() >= 0 &&
      value[0].get<int>() < 400 && value[1].get<int>() < 400)
    return {value[0].get<int>(), value[1].get<int>()};
  return {0, 0};
}

Result<std::shared_ptr<WindowState>> ChromiumEngine::create(const WindowOptions &opts) {
  auto state = std::make_shared<WindowState>();
  state->label = opts.label;
  state->options = opts;
  state->page.lock()->title = opts.title;
  QUELT_CHECK(claim_page(state));
  place_new_window(*state);
  if (!opts.url.empty())
    send("Page.navigate", {{"url", opts.url}}, state->session_id,
         log_failure("navigating " + opts.label));
  return state;
}

}  // namespace quelt::framework::chromium
