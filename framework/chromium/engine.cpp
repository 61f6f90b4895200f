// The engine's start and stop, the end of the browser, and the commands it sends over the pipe.
#include "framework/chromium/engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <cstdlib>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "platform/dialogs.hpp"

namespace quelt::framework::chromium {
namespace {

using nlohmann::json;
constexpr const char *kTarget = kLogTarget;

}  // namespace

std::string string_at(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json &object_at(const json &j, const char *key) {
  static const json empty = json::object();
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : empty;
}

std::shared_ptr<DevToolsPipe> ChromiumEngine::pipe() {
  return *pipe_.lock();
}

DevToolsReply ChromiumEngine::call(std::string_view method, json params, std::string_view session,
                                   std::chrono::milliseconds timeout) {
  auto p = pipe();
  if (!p) return make_error("the browser is not running");
  return p->call(method, std::move(params), session, timeout);
}

void ChromiumEngine::post(std::function<void()> fn) {
  if (BackendHost *h = host.load()) h->runtime().post(std::move(fn));
}

void ChromiumEngine::send(std::string_view method, json params, std::string_view session,
                          ReplyCallback on_reply) {
  if (auto p = pipe()) {
    p->send(method, std::move(params), session, std::move(on_reply));
  } else if (on_reply) {
    on_reply(make_error("the browser is not running"));
  }
}

ReplyCallback ChromiumEngine::log_failure(std::string what) {
  return [what = std::move(what)](DevToolsReply reply) {
    if (!reply.ok()) QLOG_DEBUG(kTarget, "{} failed: {}", what, reply.error());
  };
}

std::optional<SessionInfo> ChromiumEngine::session_info(const std::string &session) {
  return sessions_.find(session);
}

Status ChromiumEngine::start(BackendHost &the_host) {
  schemes = the_host.scheme_names();
  icon = the_host.default_window_icon();
  host = &the_host;
  Status started = launch();
  if (!started.ok()) {
    shutdown();  // nothing may reach the host of an application that was never built
    return started;
  }
  return {};
}

Status ChromiumEngine::launch() {
  BrowserOptions browser;
  browser.executable = options_.executable;
  browser.profile_dir = options_.profile_dir;
  browser.headless = options_.headless.value_or(platform::desktop_is_headless());
  browser.no_sandbox = ::geteuid() == 0;
  browser.language = options_.language;
  browser.extra_arguments = options_.extra_arguments;
  // Under a display the first window is an app window; it accepts no about: page.
  if (!browser.headless) browser.first_url = std::string(kPlaceholderPrefix) + "0</title>";
  QUELT_TRY(started, BrowserProcess::start(browser));
  process = std::move(started);
  headless_ = browser.headless;
  QLOG_INFO(kTarget, "browser process started (pid {}, {})", process->pid(),
            browser.headless ? "headless" : "window");

  // Bulk bodies take the loopback listener; without it they stay on the binding road.
  if (auto road = BulkRoad::start(); road.ok())
    bulk = std::move(road).value();
  else
    QLOG_WARN(kTarget, "bulk bodies take the DevTools pipe: {}", road.error());

  std::weak_ptr<ChromiumEngine> weak = weak_from_this();
  DevToolsPipe::Handlers handlers;
  handlers.on_event = [weak](DevToolsEvent event) {
    if (auto self = weak.lock()) self->on_event(std::move(event));
  };
  handlers.on_closed = [weak](const std::string &reason) {
    if (auto self = weak.lock()) self->on_closed(reason);
  };
  handlers.on_skipped = [weak](const SkippedMessage &message) {
    if (auto self = weak.lock()) self->on_message_skipped(message);
  };
  *pipe_.lock() = std::make_shared<DevToolsPipe>(
      process->take_to_browser_fd(), process->take_from_browser_fd(), std::move(handlers));

  auto version = call("Browser.getVersion", json::object(), {}, options_.start_timeout);
  if (!version.ok()) return make_error("the browser did not start: " + version.error());
  QLOG_DEBUG(kTarget, "browser {}", string_at(*version, "product"));
  // Every new page (our windows and the page's popups) stops before it runs, so that it can
  // be set up or closed first.
  auto attach = call("Target.setAutoAttach",
                     {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
  if (!attach.ok()) return make_error("the browser refused to attach: " + attach.error());
  // The browser's own first page becomes the first window.
  if (auto first = sessions_.wait_any_page(std::chrono::seconds(5)))
    windows_.set_spare_target(std::move(*first));
  return {};
}

void ChromiumEngine::shutdown() {
  auto stopped = windows_.stop();
  if (!stopped) return;
  // The icon keeper's connection to the display ends with the browser: the engine may be kept
  // alive longer (by a task still holding it), past the display's own end.
  stopped->icon_keeper.reset();
  for (auto &w : stopped->windows) w->mark_closed();
  std::shared_ptr<DevToolsPipe> closing = std::move(*pipe_.lock());
  if (closing && !closing->is_closed()) {
    // Ask politely, then close the pipe (the browser exits on end-of-file), then kill.
    (void)closing->call("Browser.close", json::object(), {}, std::chrono::seconds(3));
  }
  if (closing) closing->close();
  if (process && !process->wait_for_exit(std::chrono::seconds(5))) process->kill();
  closing.reset();
  process.reset();
  if (bulk) bulk->stop();
  host = nullptr;
  if (options_.remove_profile_on_shutdown && !options_.profile_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(options_.profile_dir, ec);
  }
}

void ChromiumEngine::on_closed(const std::string &reason) {
  sessions_.end();
  auto ended = windows_.end();
  if (!ended) return;  // the backend is stopping
  std::vector<std::shared_ptr<WindowState>> open = std::move(ended->windows);
  // Tile views end with the browser without telling the host.
  for (auto &w : open)
    if (w->tile) w->mark_closed();
  std::erase_if(open, [](const auto &w) { return w->tile; });
  // A browser with a window on screen ends by itself when its last window is closed (the
  // pipe may end before the shell hears that the window has gone).
  bool only_unsettled = !headless_;
  for (auto &w : open)
    if (std::find(ended->unsettled.begin(), ended->unsettled.end(), w->label) ==
        ended->unsettled.end())
      only_unsettled = false;
  const bool normal_end = ended->had_window && (open.empty() || only_unsettled);
  if (normal_end) {
    QLOG_INFO(kTarget, "the browser ended after its last window closed");
    if (!open.empty())
      post([this, self = shared_from_this(), open] {
        if (BackendHost *h = host.load())
          for (auto &w : open) h->window_closed(w->label);
      });
    return;
  }
  std::string how;
  if (process && process->wait_for_exit(std::chrono::seconds(2)))
    how = " (" + process->exit_description().value_or("ended") + ")";
  const std::string error = "the browser ended unexpectedly: " + reason + how;
  QLOG_ERROR(kTarget, "{}", error);
  for (auto &w : open) w->mark_closed();
  post([this, self = shared_from_this(), open, error] {
    BackendHost *h = host.load();
    if (!h) return;
    h->engine_failed(error);
    for (auto &w : open) h->window_closed(w->label);
  });
}

void ChromiumEngine::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  BackendHost *h = host.load();
  if (!h) return;
  auto timer = std::make_shared<asio::steady_timer>(h->runtime().loop(), delay);
  timer->async_wait([timer, fn = std::move(fn)](const asio::error_code &ec) {
    if (!ec) fn();
  });
}

}  // namespace quelt::framework::chromium
