/*
 * Forwards the framework's backend calls to one shared ChromiumEngine and wraps the window states
 * it returns in ChromiumWindow and ChromiumTileView handles. The handles take only a weak
 * reference, so a window that a caller keeps does not keep the engine alive. A tile view also
 * needs the state of an open parent window. The test hooks use the same engine: evaluate builds on
 * devtools_call, which first turns a window label into a session.
 */
#include "framework/chromium/chromium_backend.hpp"

#include <unistd.h>

#include <cstdlib>
#include <random>

#include "framework/chromium/chromium_tile_view.hpp"
#include "framework/chromium/chromium_window.hpp"
#include "framework/chromium/engine.hpp"
#include "platform/dialogs.hpp"

namespace quelt::framework::chromium {

using nlohmann::json;

ChromiumOptions chromium_test_options() {
  ChromiumOptions options;
  std::random_device rd;
  const char *tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  // The process id keeps parallel test processes apart and the random number separates calls
  // within one process: with TMPDIR unset or empty, pid 4242 and random value 7 give
  // /tmp/quelt-chromium-test-4242-7.
  options.profile_dir =
      base / ("quelt-chromium-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  // QUELT_CHROMIUM_TEST_HEADED=1 runs the tests in real windows on the display.
  const char *headed = std::getenv("QUELT_CHROMIUM_TEST_HEADED");
  // Only the exact value "1" on a desktop with a display gives false; "true" or an unset variable
  // still runs headless.
  options.headless =
      !(headed && std::string_view(headed) == "1" && !platform::desktop_is_headless());
  options.remove_profile_on_shutdown = true;
  return options;
}

// --- the backend

ChromiumBackend::ChromiumBackend(ChromiumOptions options)
    : impl_(std::make_shared<ChromiumEngine>(std::move(options))) {}

// Runs even after an explicit shutdown(), so the engine's shutdown has to accept a second call.
ChromiumBackend::~ChromiumBackend() {
  impl_->shutdown();
}

Status ChromiumBackend::start(BackendHost &host) {
  return impl_->start(host);
}

Result<std::shared_ptr<WindowBackend>> ChromiumBackend::create_window(
    const WindowOptions &options) {
  QUELT_TRY(state, impl_->create(options));
  return std::shared_ptr<WindowBackend>(std::make_shared<ChromiumWindow>(impl_, std::move(state)));
}

Result<std::shared_ptr<TileViewBackend>> ChromiumBackend::create_tile_view(
    WindowBackend &parent, const TileViewOptions &options) {
  // The interface admits a window of any backend; one of another kind gives null here and is
  // refused like a closed one.
  auto *window = dynamic_cast<ChromiumWindow *>(&parent);
  if (!window || window->is_closed()) return make_error("the parent window is not open");
  QUELT_TRY(state, impl_->create_tile(*window->state(), options));
  return std::shared_ptr<TileViewBackend>(
      std::make_shared<ChromiumTileView>(impl_, std::move(state), window->state(), options.bounds));
}

void ChromiumBackend::shutdown() {
  impl_->shutdown();
}

pid_t ChromiumBackend::browser_pid() const {
  return impl_->browser_pid();
}

const std::filesystem::path &ChromiumBackend::profile_dir() const {
  return impl_->options().profile_dir;
}

std::uint16_t ChromiumBackend::bulk_road_port() const {
  const auto &bulk = impl_->bulk_road();
  return bulk ? bulk->port() : 0;
}

std::size_t ChromiumBackend::bulk_road_served() const {
  const auto &bulk = impl_->bulk_road();
  return bulk ? bulk->served() : 0;
}

void ChromiumBackend::bulk_road_close_after_next_body(bool deliver) {
  if (const auto &bulk = impl_->bulk_road()) bulk->close_after_next_body(deliver);
}

Result<nlohmann::json> ChromiumBackend::devtools_call(std::string_view window_label,
                                                      std::string_view method,
                                                      nlohmann::json params,
                                                      std::chrono::milliseconds timeout) {
  // Stays empty for an empty label, which addresses the browser itself instead of a page.
  std::string session;
  if (!window_label.empty()) {
    auto found = impl_->window_session(std::string(window_label));
    if (!found) return make_error("no window labelled " + std::string(window_label));
    session = std::move(*found);
  }
  return impl_->call(method, std::move(params), session, timeout);
}

Result<nlohmann::json> ChromiumBackend::evaluate(std::string_view window_label,
                                                 std::string_view expression,
                                                 std::chrono::milliseconds timeout) {
  // The user gesture flag makes the page treat the script as started by the user, for functions
  // that demand one.
  auto reply = devtools_call(window_label, "Runtime.evaluate",
                             {{"expression", expression},
                              {"awaitPromise", true},
                              {"returnByValue", true},
                              {"userGesture", true}},
                             timeout);
  if (!reply.ok()) return reply;
  // A script that throws still yields a successful reply, so this check is separate from the one
  // above. The text falls back to the whole details as JSON when the description is absent.
  if (reply->contains("exceptionDetails")) {
    const json &details = (*reply)["exceptionDetails"];
    std::string text = details.contains("exception")
                           ? details["exception"].value("description", details.dump())
                           : details.value("text", details.dump());
    return make_error("the page threw: " + text);
  }
  // The reply nests the value: {"result":{"type":"number","value":3}} returns 3. An undefined
  // result has no value field and returns null.
  return reply->value("result", json::object()).value("value", json());
}

Result<int> ChromiumBackend::page_target_count() {
  QUELT_TRY(targets, impl_->call("Target.getTargets", json::object()));
  int count = 0;
  // Other target types are passed over: page, iframe, page counts as 2.
  for (const auto &t : targets.value("targetInfos", json::array()))
    if (t.value("type", "") == "page") ++count;
  return count;
}

}  // namespace quelt::framework::chromium
