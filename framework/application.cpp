/*
 * Joins the backend to the program through one shared AppCore. Builder fills the core, build()
 * starts the backend with it as host, and the Application handles given out share it. Page calls
 * and scheme requests enter from the backend through the core, which picks the plug-in or handler
 * and answers what nobody took. The window table has a single lock, released before the backend
 * makes anything or a destroy listener runs. request_exit() stops the loop, after which
 * Application::run() shuts the backend down.
 */
#include "framework/application.hpp"

#include <exception>

#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "framework/app_core.hpp"

namespace quelt::framework {

namespace {
constexpr const char *kTarget = "quelt_framework";
}

// ---- AppCore -------------------------------------------------------------------------------

void AppCore::deliver_invoke(InvokeCall call) {
  // The query only holds views into `call`, so the check has to run before the call is moved to a
  // handler.
  AccessQuery query;
  query.command = call.command;
  query.window_label = call.window_label;
  query.webview_label = call.webview_label;
  query.frame_origin = call.frame_origin;
  // With no access check set, every call is refused.
  if (!context.access || !context.access(query)) {
    call.responder.reject_text(access_refused_text(call.command));
    return;
  }
  // The command handler takes the call itself (a queued command keeps it, body included, without
  // a copy); the name and the responder stay here for the answers given below.
  const std::string command = call.command;
  const InvokeResponder responder = call.responder;
  bool handled = false;
  try {
    std::string_view operation;
    // `operation` is a view into the local `command`, so it stays valid while the plug-in runs. A
    // plug-in's prefix is final: a command it declines is answered as not found and is not offered
    // to the command handler.
    if (Plugin *plugin = plugin_for(command, operation))
      handled = plugin->invoke(operation, call);
    else
      handled = invoke && invoke(std::move(call));
  } catch (const std::exception &e) {
    // The exception's text goes to the log only; the page gets a general message.
    QLOG_ERROR(kTarget, "command {} failed: {}", command, e.what());
    responder.reject_text("command " + command + " failed");
    return;
  }
  if (!handled) responder.reject_text(command_not_found_text(command));
}

void AppCore::deliver_scheme_request(std::string_view scheme, SchemeRequest request,
                                     SchemeResponder responder) {
  for (auto &[name, handler] : schemes) {
    if (name != scheme) continue;
    try {
      // The responder is passed on without a move, because the catch below still needs it for the
      // 500 answer.
      handler(std::move(request), responder);
    } catch (const std::exception &e) {
      QLOG_ERROR(kTarget, "scheme {} handler failed: {}", name, e.what());
      responder.respond(text_response(500, "internal error"));
    }
    return;
  }
  responder.respond(text_response(404, "not found"));
}

Plugin *AppCore::plugin_for(std::string_view command, std::string_view &operation) const {
  // Only the first dot splits: "a.b.c" asks for plug-in "a" with operation "b.c". A command
  // without a dot belongs to no plug-in.
  const size_t dot = command.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view name = command.substr(0, dot);
  for (Plugin *plugin :
       {static_cast<Plugin *>(updater.get()), static_cast<Plugin *>(notification.get()),
        static_cast<Plugin *>(dialog.get())}) {
    // Slots that were not filled are null and are skipped; `operation` is written only on a match.
    if (plugin != nullptr && plugin->name() == name) {
      operation = command.substr(dot + 1);
      return plugin;
    }
  }
  return nullptr;
}

std::vector<std::string> AppCore::scheme_names() const {
  std::vector<std::string> names;
  for (auto &s : schemes) names.push_back(s.first);
  return names;
}

void AppCore::window_closed(std::string_view label) {
  bool last = false;
  std::shared_ptr<WindowBackend> closed;
  {
    auto held = windows.lock();
    for (auto it = held->open.begin(); it != held->open.end(); ++it) {
      if ((*it)->label() == label) {
        // This reference keeps the window alive after it leaves the table, so that its listeners
        // can still be fired.
        closed = *it;
        held->open.erase(it);
        // Set only when this call removed a window, so an unknown label or a second report of the
        // same one does not end the application.
        last = held->open.empty();
        break;
      }
    }
  }
  // The listeners run without the window table's lock: they may open or look up windows.
  if (closed) {
    try {
      closed->fire_destroyed();
    } catch (const std::exception &e) {
      QLOG_ERROR(kTarget, "a destroy listener of window {} failed: {}", closed->label(), e.what());
    }
  }
  if (last) request_exit(0);
}

void AppCore::request_exit(int code) {
  // The first request wins: after exit(3), the exit(0) of the last window closing changes nothing.
  if (exit_requested.exchange(true)) return;
  // Stored before the loop is stopped, since run() reads the code once the loop has returned.
  exit_code.store(code);
  rt->stop_loop();
}

void AppCore::shutdown_backend() {
  // Reached from run(), from a failed setup and from the core's destructor; the exchange lets one
  // of them through. A core that was never built has no backend.
  if (shut_down.exchange(true)) return;
  if (backend) backend->shutdown();
}

// ---- Application ---------------------------------------------------------------------------

Application::Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const ApplicationContext &Application::context() const {
  return core_->context;
}
async::Runtime &Application::runtime() const {
  return *core_->rt;
}
StateRegistry &Application::states() const {
  return core_->states;
}
std::shared_ptr<UpdaterPlugin> Application::updater() const {
  return core_->updater;
}
std::shared_ptr<NotificationPlugin> Application::notification() const {
  return core_->notification;
}
std::shared_ptr<DialogPlugin> Application::dialog() const {
  return core_->dialog;
}
std::vector<std::string> Application::plugin_names() const {
  return core_->plugin_names;
}

Result<Window> Application::create_window(WindowOptions options) const {
  if (options.label.empty()) return make_error("a window needs a label");
  {
    // The label is reserved while the backend makes the window, so that two callers cannot
    // both make a window of one label.
    auto held = core_->windows.lock();
    // A label counts as taken both while its window is being made and once it is open.
    bool taken = held->creating.count(options.label) != 0;
    for (auto &w : held->open) taken = taken || w->label() == options.label;
    if (taken) return make_error("a window with the label `" + options.label + "` already exists");
    held->creating.insert(options.label);
  }
  auto made = core_->shut_down.load()
                  ? Result<std::shared_ptr<WindowBackend>>(make_error("the application has ended"))
                  : core_->backend->create_window(options);
  auto held = core_->windows.lock();
  // The reservation goes whether or not the window was made, so a failed label can be tried again.
  // On success the window joins the table under this same lock, which leaves no moment when the
  // label looks free.
  held->creating.erase(options.label);
  if (!made.ok()) return std::move(made).take_error();
  std::shared_ptr<WindowBackend> impl = std::move(made).value();
  held->open.push_back(impl);
  return Window(impl);
}

std::optional<Window> Application::window(std::string_view label) const {
  auto held = core_->windows.lock();
  for (auto &w : held->open)
    if (w->label() == label) return Window(w);
  return std::nullopt;
}

std::vector<Window> Application::windows() const {
  auto held = core_->windows.lock();
  std::vector<Window> out;
  for (auto &w : held->open) out.emplace_back(w);
  return out;
}

Result<TileView> Application::create_tile_view(std::string_view parent,
                                               TileViewOptions options) const {
  if (options.label.empty()) return make_error("a tile view needs a label");
  std::shared_ptr<WindowBackend> parent_impl;
  {
    auto held = core_->windows.lock();
    for (auto &w : held->open)
      if (w->label() == parent) parent_impl = w;
    // Closed views leave the table here, before the label check, so their labels can be used
    // again.
    std::erase_if(held->tile_views, [](const auto &v) { return v->is_closed(); });
    for (auto &v : held->tile_views)
      if (v->label() == options.label)
        return make_error("a tile view with the label `" + options.label + "` already exists");
  }
  if (!parent_impl) return make_error("no window labelled `" + std::string(parent) + "`");
  if (core_->shut_down.load()) return make_error("the application has ended");
  // The lock is no longer held here; `parent_impl` keeps the parent window's object alive during
  // the call.
  QUELT_TRY(made, core_->backend->create_tile_view(*parent_impl, options));
  core_->windows.lock()->tile_views.push_back(made);
  return TileView(std::move(made));
}

std::optional<TileView> Application::tile_view(std::string_view label) const {
  auto held = core_->windows.lock();
  // A closed view can stay in the table until the next one is created, hence the is_closed() test.
  for (auto &v : held->tile_views)
    if (v->label() == label && !v->is_closed()) return TileView(v);
  return std::nullopt;
}

void Application::post(std::function<void()> fn) const {
  core_->rt->post(std::move(fn));
}
void Application::exit(int code) const {
  core_->request_exit(code);
}

int Application::run() const {
  // An exit asked for before run(), for instance by the setup hook, skips the loop altogether.
  if (!core_->exit_requested.load()) core_->rt->run_loop();
  core_->shutdown_backend();
  return core_->exit_code.load();
}

// ---- Builder -------------------------------------------------------------------------------

Builder::Builder() : core_(std::make_shared<AppCore>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder &&) noexcept = default;
Builder &Builder::operator=(Builder &&) noexcept = default;

Builder &Builder::plugin(std::shared_ptr<UpdaterPlugin> plugin) {
  // The name has to be read before the pointer is moved into its slot.
  if (plugin) core_->plugin_names.emplace_back(plugin->name());
  core_->updater = std::move(plugin);
  return *this;
}
Builder &Builder::plugin(std::shared_ptr<NotificationPlugin> plugin) {
  if (plugin) core_->plugin_names.emplace_back(plugin->name());
  core_->notification = std::move(plugin);
  return *this;
}
Builder &Builder::plugin(std::shared_ptr<DialogPlugin> plugin) {
  if (plugin) core_->plugin_names.emplace_back(plugin->name());
  core_->dialog = std::move(plugin);
  return *this;
}

StateRegistry &Builder::states() {
  return core_->states;
}

Builder &Builder::register_scheme(std::string name, SchemeHandler handler) {
  for (auto &s : core_->schemes) {
    if (s.first == name) {
      // Replacing in place keeps the scheme's position in scheme_names().
      s.second = std::move(handler);
      return *this;
    }
  }
  core_->schemes.emplace_back(std::move(name), std::move(handler));
  return *this;
}

Builder &Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke = std::move(handler);
  return *this;
}

Builder &Builder::setup(SetupHook hook) {
  core_->setup = std::move(hook);
  return *this;
}

Builder &Builder::runtime(async::Runtime &runtime) {
  core_->rt = &runtime;
  return *this;
}

Result<Application> Builder::build(ApplicationContext context, std::shared_ptr<Backend> backend) {
  if (!core_) return make_error("the builder has already built its application");
  if (!backend) return make_error("no web view backend");
  std::shared_ptr<AppCore> core = std::move(core_);
  // A fresh, empty core takes the old one's place, so later calls on the builder cannot reach into
  // the application being built.
  core_ = std::make_shared<AppCore>();
  // Context, backend and runtime must be in the core before start(), because the backend may ask
  // its host for them from then on.
  core->context = std::move(context);
  core->backend = std::move(backend);
  if (!core->rt) core->rt = &async::runtime();
  // Started before the setup hook, so that the hook can already create windows.
  QUELT_CHECK(core->backend->start(*core));
  Application app(core);
  if (core->setup) {
    Status done;
    try {
      done = core->setup(app);
    } catch (const std::exception &e) {
      done = make_error(std::string("setup failed: ") + e.what());
    }
    if (!done.ok()) {
      // The hook may have kept a copy of `app`, which would hold the core alive, so the backend is
      // shut down here and not left to the destructor.
      core->shutdown_backend();
      return std::move(done).take_error();
    }
  }
  return app;
}

Result<int> Builder::run(ApplicationContext context, std::shared_ptr<Backend> backend) {
  QUELT_TRY(app, build(std::move(context), std::move(backend)));
  return app.run();
}

}  // namespace quelt::framework
