/*
 * Keeps windows and tile views as plain records behind one lock, and turns test-fired events into
 * calls to the handlers in the creation options or to the host given to start. Handles and backend
 * share the same state object, so a handle stays usable after the backend object is gone. An event
 * follows one path: lock, copy the handler or host pointer, unlock, call it, then lock again if a
 * result must be recorded. That order lets handlers and the host call back into the backend.
 * Events that go to the host need start first, and shutdown ends their delivery.
 */
#include "framework/fake/fake_backend.hpp"

#include <thread>

namespace quelt::framework::fake {

struct FakeBackend::Shared {
  // The records are read and changed only while this is held; handlers run after it is let go.
  struct State {
    // Not owned. Null before start and again after shutdown, so callers test their copy before
    // using it.
    BackendHost *host = nullptr;
    bool shut_down = false;
    std::optional<std::string> fail_next;
    // Keyed by label: a window created under a label already present takes the place of the old
    // record, and handles find their record by label at each call.
    std::map<std::string, std::shared_ptr<FakeWindowRecord>> windows;  // closed ones stay
    std::optional<std::string> fail_next_tile;
    // A list and not a map, so views that reuse a label keep separate records.
    std::vector<std::pair<std::string, std::shared_ptr<FakeTileRecord>>> tiles;  // creation order

    // The newest view of this label.
    std::shared_ptr<FakeTileRecord> find_tile(const std::string &label) const {
      // Searches from the back: with views made as a, b, a, a search for a gives the third. Closed
      // views are found too, so callers check the closed flag themselves.
      for (auto it = tiles.rbegin(); it != tiles.rend(); ++it)
        if (it->first == label) return it->second;
      return nullptr;
    }
  };
  // Also guards the contents of the records. Their shared pointers may leave the lock, but a field
  // is read or written only after locking again.
  Guarded<State> state{LockRank::kFakeBackend};

  // Takes the lock itself and lets it go on return, so it is called without the lock held. The
  // record may be closed by the time the caller locks again.
  std::shared_ptr<FakeWindowRecord> find(const std::string &label) {
    auto held = state.lock();
    auto it = held->windows.find(label);
    return it == held->windows.end() ? nullptr : it->second;
  }
};

namespace {

// The failure a test planned for the next creation, used up.
std::optional<std::string> take_planned_failure(std::optional<std::string> &planned) {
  // Moving out of an optional leaves it engaged with an emptied string, so without the reset below
  // the following creation would fail as well, with a blank message.
  std::optional<std::string> failure = std::move(planned);
  planned.reset();
  return failure;
}

// The program's handle to a window. It holds just the label and looks the record up under the lock
// in each operation; a missing record counts as closed.
class FakeWindow : public WindowBackend {
 public:
  FakeWindow(std::shared_ptr<FakeBackend::Shared> shared, std::string label)
      : shared_(std::move(shared)), label_(std::move(label)) {}

  const std::string &label() const override { return label_; }

  Status eval(const std::string &script) override {
    return with_open([&](FakeWindowRecord &w) { w.evaluated.push_back(script); });
  }
  // Asks the navigation handler with the lock released, then goes through with_open, which checks
  // again that the window is open because the handler may have closed it meanwhile.
  Status navigate(const std::string &url) override {
    NavigationHandler handler;
    {
      auto state = shared_->state.lock();
      auto w = record(*state);
      if (!w || w->closed) return closed_error();
      handler = w->options.on_navigation;
    }
    // A refusal is not an error: the caller gets success, while the URL and the list of
    // navigations stay as they were.
    if (handler && handler(url) == NavigationDecision::Deny) return Status();
    return with_open([&](FakeWindowRecord &w) {
      w.url = url;
      w.navigations.push_back(url);
    });
  }
  Status reload() override {
    return with_open([](FakeWindowRecord &w) { ++w.reloads; });
  }
  Result<std::string> url() override {
    auto state = shared_->state.lock();
    auto w = record(*state);
    if (!w || w->closed) return closed_error();
    return w->url;
  }
  Status focus() override {
    return with_open([](FakeWindowRecord &w) { ++w.focus_count; });
  }
  Result<std::string> title() override {
    auto state = shared_->state.lock();
    auto w = record(*state);
    if (!w || w->closed) return closed_error();
    return w->title;
  }
  Status set_title(const std::string &title) override {
    return with_open([&](FakeWindowRecord &w) { w.title = title; });
  }
  Status unminimize() override {
    return with_open([](FakeWindowRecord &w) { ++w.unminimize_count; });
  }
  Status show() override {
    return with_open([](FakeWindowRecord &w) { ++w.show_count; });
  }
  Status open_devtools() override {
    return with_open([](FakeWindowRecord &w) { w.devtools_open = true; });
  }
  Status close() override {
    QUELT_CHECK(with_open([](FakeWindowRecord &w) { w.closed = true; }));
    // The window is already marked closed here, so a host that asks is_closed from within
    // window_closed gets true. The pointer is copied out first so that the call runs without the
    // lock.
    BackendHost *host;
    {
      auto state = shared_->state.lock();
      host = state->host;
    }
    if (host) host->window_closed(label_);
    return Status();
  }
  bool is_closed() const override {
    auto state = shared_->state.lock();
    auto w = record(*state);
    return !w || w->closed;
  }

 private:
  // Taking the State by reference makes the caller hold the lock: the reference comes from a held
  // lock and is valid only as long as that is.
  std::shared_ptr<FakeWindowRecord> record(const FakeBackend::Shared::State &state) const {
    auto it = state.windows.find(label_);
    return it == state.windows.end() ? nullptr : it->second;
  }
  Error closed_error() const { return make_error("window `" + label_ + "` is closed"); }

  // Runs f on the record while the lock is held, so the check for closed and the change are one
  // step. For that reason f touches only the record and calls no handler, host or backend method.
  template <class F>
  Status with_open(F f) {
    auto state = shared_->state.lock();
    auto w = record(*state);
    if (!w || w->closed) return closed_error();
    f(*w);
    return Status();
  }

  std::shared_ptr<FakeBackend::Shared> shared_;
  std::string label_;
};

// The program's handle to a tile view. Unlike a window handle it owns a pointer to its own record,
// so a newer view with the same label does not redirect it. Closing it just sets the flag and
// tells the host nothing.
class FakeTileView : public TileViewBackend {
 public:
  FakeTileView(std::shared_ptr<FakeBackend::Shared> shared, std::shared_ptr<FakeTileRecord> record,
               std::string label)
      : shared_(std::move(shared)), record_(std::move(record)), label_(std::move(label)) {}

  const std::string &label() const override { return label_; }
  Status eval(const std::string &script) override {
    return with_open([&](FakeTileRecord &t) -> Status {
      // A planned failure is tested before recording, so a failed script does not show up among
      // the evaluated ones. Unlike a planned creation failure it is not used up, and lasts until a
      // test clears it.
      if (t.failure) return make_error(*t.failure);
      t.evaluated.push_back(script);
      return Status();
    });
  }
  Status navigate(const std::string &url) override {
    NavigationHandler handler;
    {
      auto state = shared_->state.lock();
      if (record_->closed) return closed_error();
      handler = record_->options.on_navigation;
    }
    if (handler && handler(url) == NavigationDecision::Deny) return Status();
    return with_open([&](FakeTileRecord &t) -> Status {
      t.url = url;
      t.navigations.push_back(url);
      return Status();
    });
  }
  Status reload() override {
    return with_open([](FakeTileRecord &t) -> Status {
      if (t.failure) return make_error(*t.failure);
      ++t.reloads;
      return Status();
    });
  }
  Result<std::string> url() override {
    auto state = shared_->state.lock();
    if (record_->closed) return closed_error();
    return record_->url;
  }
  // Copies the planned answer under the lock and returns it at once. With none planned it blocks
  // the calling thread for the whole limit and then fails; an answer set during that wait is not
  // noticed.
  Result<HistoryState> history(std::chrono::milliseconds limit) override {
    std::optional<HistoryState> answer;
    {
      auto state = shared_->state.lock();
      if (record_->closed) return closed_error();
      answer = record_->history;
    }
    if (answer) return *answer;
    // Sleeps with the lock released, so other threads can go on using the backend meanwhile.
    std::this_thread::sleep_for(limit);  // an engine that stays silent
    return make_error("the web view did not answer");
  }
  Status set_bounds(Rect bounds) override {
    return with_open([&](FakeTileRecord &t) -> Status {
      t.bounds = bounds;
      return Status();
    });
  }
  Status show() override {
    return with_open([](FakeTileRecord &t) -> Status {
      t.shown = true;
      return Status();
    });
  }
  Status hide() override {
    return with_open([](FakeTileRecord &t) -> Status {
      t.shown = false;
      return Status();
    });
  }
  Status close() override {
    return with_open([](FakeTileRecord &t) -> Status {
      t.closed = true;
      return Status();
    });
  }
  bool is_closed() const override {
    auto state = shared_->state.lock();
    return record_->closed;
  }

 private:
  Error closed_error() const { return make_error("tile view `" + label_ + "` is closed"); }
  // Same contract as the window's with_open, except that f returns the Status, which lets an
  // operation on an open view still fail.
  template <class F>
  Status with_open(F f) {
    auto state = shared_->state.lock();
    if (record_->closed) return closed_error();
    return f(*record_);
  }

  std::shared_ptr<FakeBackend::Shared> shared_;
  std::shared_ptr<FakeTileRecord> record_;
  std::string label_;
};

}  // namespace

std::string origin_of(const std::string &url) {
  for (std::string scheme : {"http://", "https://"}) {
    if (url.rfind(scheme, 0) != 0) continue;
    std::size_t end = url.find_first_of("/?#", scheme.size());
    // Without a path, query or fragment, end is npos, and passing npos as the length takes the
    // rest of the string.
    std::string host =
        url.substr(scheme.size(), end == std::string::npos ? end : end - scheme.size());
    if (host.empty()) return "null";
    // Drop a default port.
    std::string default_port = scheme == "http://" ? ":80" : ":443";
    // The host must be longer than the port text, so a host that is nothing but ":80" is left
    // alone and never becomes empty.
    if (host.size() > default_port.size() &&
        host.compare(host.size() - default_port.size(), default_port.size(), default_port) == 0)
      host.resize(host.size() - default_port.size());
    return scheme + host;
  }
  return "null";
}

FakeBackend::FakeBackend() : shared_(std::make_shared<Shared>()) {}
FakeBackend::~FakeBackend() = default;

// Keeps just the address, so the host must stay alive until shutdown clears it.
Status FakeBackend::start(BackendHost &host) {
  auto state = shared_->state.lock();
  state->host = &host;
  return Status();
}

Result<std::shared_ptr<WindowBackend>> FakeBackend::create_window(const WindowOptions &options) {
  auto state = shared_->state.lock();
  // Comes before the shutdown test, so a planned failure is used up and reported even after
  // shutdown.
  if (auto error = take_planned_failure(state->fail_next)) return make_error(std::move(*error));
  if (state->shut_down) return make_error("the backend has shut down");
  auto record = std::make_shared<FakeWindowRecord>();
  record->options = options;
  record->url = options.url;
  record->title = options.title;
  // Replaces any earlier record of this label; an older handle with the same label then acts on
  // this new record.
  state->windows[options.label] = record;
  return std::shared_ptr<WindowBackend>(std::make_shared<FakeWindow>(shared_, options.label));
}

Result<std::shared_ptr<TileViewBackend>> FakeBackend::create_tile_view(
    WindowBackend &parent, const TileViewOptions &options) {
  auto state = shared_->state.lock();
  if (auto error = take_planned_failure(state->fail_next_tile))
    return make_error(std::move(*error));
  if (state->shut_down) return make_error("the backend has shut down");
  auto record = std::make_shared<FakeTileRecord>();
  record->options = options;
  // Called with the lock held, which works because FakeWindow::label returns a field and takes no
  // lock.
  record->parent = parent.label();
  record->url = options.url;
  record->bounds = options.bounds;
  // Appended even when the label exists; find_tile then prefers this newer one.
  state->tiles.emplace_back(options.label, record);
  return std::shared_ptr<TileViewBackend>(
      std::make_shared<FakeTileView>(shared_, record, options.label));
}

void FakeBackend::fail_next_tile_view(std::string error) {
  auto state = shared_->state.lock();
  state->fail_next_tile = std::move(error);
}

std::optional<FakeTileRecord> FakeBackend::tile_view(const std::string &label) const {
  auto state = shared_->state.lock();
  auto t = state->find_tile(label);
  if (!t) return std::nullopt;
  // The copy is made before the lock is let go, so it is consistent, and later changes do not
  // reach it.
  return *t;
}

std::vector<std::string> FakeBackend::tile_view_labels() const {
  auto state = shared_->state.lock();
  std::vector<std::string> labels;
  for (auto &[label, t] : state->tiles) labels.push_back(label);
  return labels;
}

// Runs edit with the lock held, so edit must change only the record it is given and not call the
// backend. An unknown label is ignored, and a closed view can still be edited.
void FakeBackend::edit_tile_view(const std::string &label,
                                 const std::function<void(FakeTileRecord &)> &edit) {
  auto state = shared_->state.lock();
  if (auto t = state->find_tile(label)) edit(*t);
}

NavigationDecision FakeBackend::fire_tile_navigation(const std::string &label,
                                                     const std::string &url) {
  NavigationHandler handler;
  // Kept across the handler call, so the URL goes to the view that was asked even if the handler
  // makes another with the same label.
  std::shared_ptr<FakeTileRecord> t;
  {
    auto state = shared_->state.lock();
    t = state->find_tile(label);
    if (!t || t->closed) return NavigationDecision::Deny;
    handler = t->options.on_navigation;
  }
  // A view without a navigation handler allows everything.
  NavigationDecision d = handler ? handler(url) : NavigationDecision::Allow;
  if (d == NavigationDecision::Allow) {
    auto state = shared_->state.lock();
    t->url = url;
    t->navigations.push_back(url);
  }
  return d;
}

void FakeBackend::fire_tile_new_window(const std::string &label, const std::string &url) {
  NewWindowHandler handler;
  {
    auto state = shared_->state.lock();
    auto t = state->find_tile(label);
    if (!t || t->closed) return;
    handler = t->options.on_new_window;
  }
  if (handler) handler(url, "");
}

void FakeBackend::fire_tile_load(const std::string &label, PageLoad kind) {
  PageLoadHandler handler;
  {
    auto state = shared_->state.lock();
    auto t = state->find_tile(label);
    if (!t || t->closed) return;
    handler = t->options.on_page_load;
  }
  if (handler) handler(kind);
}

// Marks every record closed directly, without window_closed calls to the host. Clearing the host
// makes later fired calls and requests go undelivered, and the flag makes later creations fail.
void FakeBackend::shutdown() {
  auto state = shared_->state.lock();
  state->shut_down = true;
  for (auto &[label, w] : state->windows) w->closed = true;
  for (auto &[label, t] : state->tiles) t->closed = true;
  state->host = nullptr;
}

void FakeBackend::fail_next_window(std::string error) {
  auto state = shared_->state.lock();
  state->fail_next = std::move(error);
}

// Builds the call in steps that depend on each other: the body, the labels, the current URL, then
// the frame origin derived from that URL. The returned handle may be answered before this returns
// or later.
std::shared_ptr<Pending<InvokeAnswer>> FakeBackend::fire_invoke(FakeInvoke fired) {
  auto pending = std::make_shared<Pending<InvokeAnswer>>();
  InvokeCall call;
  call.command = std::move(fired.command);
  call.body = std::move(fired.body);
  if (fired.json_text) {
    auto args = json_invoke_arguments(*fired.json_text);
    if (!args.ok()) {
      // Refused text is answered here and the host sees nothing of it. The error is dumped as
      // JSON, so the answer is a quoted string.
      pending->set(InvokeAnswer{false, nlohmann::json(args.error()).dump()});
      return pending;
    }
    call.body = std::move(args).value();
  }
  // Copied and not moved, because the label is needed again as the default web view label and for
  // the window lookup.
  call.window_label = fired.window_label;
  call.webview_label = fired.webview_label.value_or(fired.window_label);
  call.origin_header = std::move(fired.origin_header);
  BackendHost *host;
  {
    auto state = shared_->state.lock();
    host = state->host;
    auto it = state->windows.find(fired.window_label);
    // An unknown or closed window leaves the URL unset, which makes the default frame origin
    // "null".
    if (it != state->windows.end() && !it->second->closed) call.current_url = it->second->url;
  }
  if (fired.current_url) call.current_url = fired.current_url;
  call.frame_origin = fired.frame_origin
                          ? *fired.frame_origin
                          : (call.current_url ? origin_of(*call.current_url) : "null");
  // The responder shares ownership of the handle, so an answer that comes after the test has
  // dropped its copy still has a place to go.
  call.responder = InvokeResponder([pending](InvokeAnswer a) { pending->set(std::move(a)); });
  if (host) host->deliver_invoke(std::move(call));
  return pending;
}

// Hands the request to the host as it is, without checking the scheme or tying it to a window.
std::shared_ptr<Pending<SchemeResponse>> FakeBackend::fire_scheme_request(const std::string &scheme,
                                                                          SchemeRequest request) {
  auto pending = std::make_shared<Pending<SchemeResponse>>();
  SchemeResponder responder([pending](SchemeResponse r) { pending->set(std::move(r)); });
  BackendHost *host;
  {
    auto state = shared_->state.lock();
    host = state->host;
  }
  if (host) host->deliver_scheme_request(scheme, std::move(request), std::move(responder));
  return pending;
}

// Differs from the window handle's navigate in what it returns: the page side learns the decision,
// and an unknown or closed window gives Deny without a handler being asked.
NavigationDecision FakeBackend::fire_navigation(const std::string &label, const std::string &url) {
  auto w = shared_->find(label);
  if (!w) return NavigationDecision::Deny;
  NavigationHandler handler;
  {
    auto state = shared_->state.lock();
    if (w->closed) return NavigationDecision::Deny;
    handler = w->options.on_navigation;
  }
  NavigationDecision d = handler ? handler(url) : NavigationDecision::Allow;
  if (d == NavigationDecision::Allow) {
    auto state = shared_->state.lock();
    w->url = url;
    w->navigations.push_back(url);
  }
  return d;
}

void FakeBackend::fire_new_window(const std::string &label, const std::string &url,
                                  const std::string &features) {
  auto w = shared_->find(label);
  if (!w) return;
  NewWindowHandler handler;
  {
    auto state = shared_->state.lock();
    if (w->closed) return;
    handler = w->options.on_new_window;
  }
  if (handler) handler(url, features);
}

// Tests and sets the closed flag under one lock, so two closes at once cannot both reach the host.
// Unknown and already closed windows are ignored.
void FakeBackend::user_closes(const std::string &label) {
  BackendHost *host;
  {
    auto state = shared_->state.lock();
    auto it = state->windows.find(label);
    if (it == state->windows.end() || it->second->closed) return;
    it->second->closed = true;
    host = state->host;
  }
  if (host) host->window_closed(label);
}

std::optional<FakeWindowRecord> FakeBackend::window(const std::string &label) const {
  auto w = shared_->find(label);
  if (!w) return std::nullopt;
  // Locked again because find has let the lock go; the copy below needs it.
  auto state = shared_->state.lock();
  return *w;
}

// An unknown label gives an empty list, the same as a window where nothing was evaluated; use
// window to tell them apart.
std::vector<std::string> FakeBackend::evaluated_scripts(const std::string &label) const {
  auto w = window(label);
  return w ? w->evaluated : std::vector<std::string>{};
}

std::vector<InitScript> FakeBackend::init_scripts(const std::string &label) const {
  auto w = window(label);
  return w ? w->options.init_scripts : std::vector<InitScript>{};
}

// Derived from the host pointer, so it turns false again after shutdown.
bool FakeBackend::started() const {
  auto state = shared_->state.lock();
  return state->host != nullptr;
}

bool FakeBackend::was_shut_down() const {
  auto state = shared_->state.lock();
  return state->shut_down;
}

}  // namespace quelt::framework::fake
