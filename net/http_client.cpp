/*
 * Runs HTTP exchanges with curl's multi interface on an asio event loop and hands their heads and
 * bodies to coroutines. start fills a curl handle and posts it to the loop; curl then asks for
 * socket and timer watches through two callbacks, and each readiness or timeout returns to curl
 * through act, which also collects finished transfers. The header and write callbacks put what
 * arrives into `delivery` and bump `changed`; head, next_piece and whole_body wait on that. When a
 * reader falls behind, the write callback pauses the transfer and the reader posts its resumption.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <future>
#include <map>
#include <mutex>
#include <utility>

#include "base/async/watch.hpp"
#include "base/guarded.hpp"
#include "manifest/app_manifest.hpp"
#include "net/response_head.hpp"

namespace quelt::net {

const std::shared_ptr<BodyBudget> &BodyBudget::shared() {
  static const auto budget = std::make_shared<BodyBudget>(std::size_t{512} << 20);
  return budget;
}

// Grants all n bytes or none, without a lock. When another thread changes `used_` in between, the
// exchange fails, loads the new value into `used`, and the limit is tested again.
bool BodyBudget::take(std::size_t n) {
  std::size_t used = used_.load();
  do {
    // Subtracting from the limit avoids a sum that could wrap, and the first test keeps the
    // subtraction from wrapping. With limit 100 and 90 used, 10 is granted and 11 refused.
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

void BodyBudget::give(std::size_t n) {
  used_.fetch_sub(n);
}

std::string BodyBudget::refusal(const std::string &url) const {
  const std::string limit = limit_ % (std::size_t{1} << 20) == 0
                                ? std::to_string(limit_ >> 20) + " MiB"
                                : std::to_string(limit_) + " bytes";
  return "response bodies held in memory would pass " + limit + " for url (" + url + ")";
}

std::string shell_user_agent() {
  return "QueltDesktop/" + std::string(manifest::kVersion);
}

// One exchange. The curl handle and the fields marked "loop" are used only on the event loop;
// the rest is shared with the waiting commands through `delivery`.
struct ExchangeState {
  // Weak, because the client's map holds the state: a strong pointer here would form a cycle while
  // a transfer runs.
  std::weak_ptr<HttpClient> client;
  asio::any_io_executor loop;
  std::string url;
  // loop
  CURL *easy = nullptr;
  curl_slist *header_list = nullptr;
  // curl reads the body from here without copying it, so it must stay unchanged until the transfer
  // is over.
  Bytes request_body;
  // True from add until remove; remove and resume do nothing without it, so a late or repeated
  // call has no effect.
  bool in_multi = false;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // What the loop's callbacks hand to the waiting commands; every change bumps `changed`.
  struct Delivery {
    ResponseHeadLines head;
    bool finished = false;
    std::optional<std::string> error;
    Bytes buffer;
    // Set when write_callback has held the transfer; whoever clears it must also post a resume, or
    // the transfer stays held.
    bool paused = false;
    bool whole = false;
    std::size_t whole_limit = 0;
    std::shared_ptr<BodyBudget> budget;
    std::size_t counted = 0;  // bytes of a body read whole taken from `budget`
    std::shared_ptr<BodyBudget> ahead_budget;
    std::size_t ahead_counted = 0;  // bytes of `buffer` read ahead, taken from `ahead_budget`
    std::size_t read_ahead = 0;
  };
  Guarded<Delivery> delivery{LockRank::kHttpExchange};
  async::Watch<std::uint64_t> changed;

  // Gives back what is still charged. A whole body stays counted until this point, even after
  // whole_body has moved its bytes to the caller.
  ~ExchangeState() {
    auto held = delivery.lock();
    if (held->budget) held->budget->give(held->counted);
    if (held->ahead_budget) held->ahead_budget->give(held->ahead_counted);
  }

  void bump() { changed.set(changed.get().value + 1); }
};

struct HttpClient::Impl {
  async::Runtime *rt = nullptr;
  asio::any_io_executor loop;
  std::string user_agent;
  CURLM *multi = nullptr;
  std::unique_ptr<asio::steady_timer> timer;
  struct Watched {
    std::unique_ptr<asio::posix::stream_descriptor> descriptor;
    int what = 0;
    bool reading = false;
    bool writing = false;
  };
  std::map<curl_socket_t, std::shared_ptr<Watched>> sockets;
  std::map<CURL *, std::shared_ptr<ExchangeState>> exchanges;

  void add(std::shared_ptr<ExchangeState> state);
  void remove(ExchangeState &state);
  void resume(ExchangeState &state);
  void act(curl_socket_t socket, int flags);
  void collect_done();
  void arm(curl_socket_t socket, const std::shared_ptr<Watched> &watched);
  void watch(curl_socket_t socket, const std::shared_ptr<Watched> &watched, bool write);
  void cleanup();
};

namespace {

std::once_flag curl_once;

int socket_callback(CURL *, curl_socket_t s, int what, void *userp, void *) {
  auto *impl = static_cast<HttpClient::Impl *>(userp);
  if (what == CURL_POLL_REMOVE) {
    auto it = impl->sockets.find(s);
    if (it != impl->sockets.end()) {
      std::error_code ignored;
      it->second->descriptor->cancel(ignored);
      // The descriptor number belongs to curl; without release, destroying the asio object would
      // close it.
      it->second->descriptor->release();
      impl->sockets.erase(it);
    }
    return 0;
  }
  auto &watched = impl->sockets[s];
  if (!watched) {
    watched = std::make_shared<HttpClient::Impl::Watched>();
    watched->descriptor = std::make_unique<asio::posix::stream_descriptor>(impl->loop, s);
  }
  watched->what = what;
  impl->arm(s, watched);
  return 0;
}

// Keeps curl's single timer: a new value replaces the old, and a negative one only stops it. Even
// a timeout of 0 goes through the loop, as curl must not be re-entered from its own callback.
int timer_callback(CURLM *, long timeout_ms, void *userp) {
  auto *impl = static_cast<HttpClient::Impl *>(userp);
  impl->timer->cancel();
  if (timeout_ms < 0) return 0;
  impl->timer->expires_after(std::chrono::milliseconds(timeout_ms));
  impl->timer->async_wait([impl](std::error_code ec) {
    if (!ec) impl->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

std::size_t header_callback(char *data, std::size_t size, std::size_t count, void *userp) {
  auto *state = static_cast<ExchangeState *>(userp);
  auto shared = state->delivery.lock();
  if (shared->head.take(std::string_view(data, size * count))) {
    // curl decodes every coding it knows and fails on the others; only the codings offered to
    // the server are decoded, a body in any other passes through as sent. The choice is read
    // when the body is written, after the head.
    if (state->easy != nullptr && !content_decoded_by_client(shared->head.headers))
      curl_easy_setopt(state->easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    state->bump();
  }
  return size * count;
}

// Takes all n bytes or none. In whole mode it gathers until the limit or the budget refuses;
// otherwise it wakes the reader for the first piece, then reads ahead or pauses.
std::size_t write_callback(char *data, std::size_t size, std::size_t count, void *userp) {
  auto *state = static_cast<ExchangeState *>(userp);
  const std::size_t n = size * count;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
  auto shared = state->delivery.lock();
  if (shared->whole) {
    if (shared->buffer.size() + n > shared->whole_limit) {
      // The text is set before returning 0: the short count makes curl fail the transfer, and
      // collect_done then keeps this error instead of its general one.
      shared->error = "response body too large for url (" + state->url + ")";
      state->bump();
      return 0;
    }
    if (shared->budget) {
      if (!shared->budget->take(n)) {
        shared->error = shared->budget->refusal(state->url);
        state->bump();
        return 0;
      }
      shared->counted += n;
    }
    // Nobody waits for the body's bytes, only for its end.
    shared->buffer.insert(shared->buffer.end(), bytes, bytes + n);
    return n;
  }
  // A piece for an empty buffer is taken at any size and left uncounted, so a reader makes
  // progress even with `read_ahead` 0. With `read_ahead` 65536 and 16384 bytes waiting, another
  // 16384 makes 32768 and fits if the budget grants it.
  const bool first = shared->buffer.empty();
  if (!first) {
    // Bytes read ahead: within the read-ahead size and the budget, or the transfer is held
    // until the waiting bytes are taken.
    const bool room = shared->buffer.size() + n <= shared->read_ahead && shared->ahead_budget &&
                      shared->ahead_budget->take(n);
    if (!room) {
      // curl keeps the refused bytes and offers them again after the transfer resumes, so nothing
      // is stored or counted here.
      shared->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    shared->ahead_counted += n;
  }
  shared->buffer.insert(shared->buffer.end(), bytes, bytes + n);
  // A reader waits only while nothing is there.
  if (first) state->bump();
  return n;
}

// Trust the system's roots the way OpenSSL finds them (its default paths, which SSL_CERT_FILE
// and SSL_CERT_DIR may point elsewhere), as the sockets do.
CURLcode ssl_context_callback(CURL *, void *ssl_ctx, void *) {
  SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX *>(ssl_ctx));
  return CURLE_OK;
}

// Reads `shared` without locking, so the caller must hold the delivery lock. A failure before the
// head is complete counts as a sending error, a later one as a body error.
std::string failure_text(const ExchangeState::Delivery &shared, const std::string &url,
                         CURLcode code) {
  if (!shared.head.done) return "error sending request for url (" + url + ")";
  if (code == CURLE_BAD_CONTENT_ENCODING)
    return "error decoding response body for url (" + url + ")";
  return "request or response body error for url (" + url + ")";
}

}  // namespace

void HttpClient::Impl::arm(curl_socket_t socket, const std::shared_ptr<Watched> &watched) {
  if (watched->what == CURL_POLL_IN || watched->what == CURL_POLL_INOUT)
    watch(socket, watched, false);
  if (watched->what == CURL_POLL_OUT || watched->what == CURL_POLL_INOUT)
    watch(socket, watched, true);
}

void HttpClient::Impl::watch(curl_socket_t socket, const std::shared_ptr<Watched> &watched,
                             bool write) {
  // One wait per direction at a time: curl may state its interest again while a wait is pending,
  // and a second wait would report the same readiness twice.
  bool &waiting = write ? watched->writing : watched->reading;
  if (waiting) return;
  waiting = true;
  std::weak_ptr<Watched> weak = watched;
  const auto kind =
      write ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read;
  watched->descriptor->async_wait(kind, [this, socket, weak, write](std::error_code ec) {
    // Tested before `this` is used: removal and cleanup drop the Watched, so a late handler finds
    // nothing and leaves.
    auto w = weak.lock();
    if (!w) return;
    (write ? w->writing : w->reading) = false;
    if (ec) return;
    act(socket, write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
    // Still curl's socket (not removed, nor a new socket under the same number): wait again.
    if (auto again = sockets.find(socket); again != sockets.end() && again->second == w)
      arm(socket, w);
  });
}

// Each entry into curl can finish transfers, so the results are collected right after. curl runs
// the callbacks inside this call and they lock `delivery`, so the caller must not hold that lock.
void HttpClient::Impl::act(curl_socket_t socket, int flags) {
  int running = 0;
  curl_multi_socket_action(multi, socket, flags, &running);
  collect_done();
}

void HttpClient::Impl::collect_done() {
  int left = 0;
  while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = exchanges.find(msg->easy_handle);
    if (it == exchanges.end()) continue;
    auto state = it->second;
    // Copied out now, because removing the easy handle below makes `msg` invalid.
    const CURLcode code = msg->data.result;
    {
      auto shared = state->delivery.lock();
      shared->finished = true;
      if (code != CURLE_OK && !shared->error)
        shared->error = failure_text(*shared, state->url, code);
      // A transfer that curl calls successful but that brought no complete head still counts as a
      // failure.
      if (!shared->head.done && !shared->error)
        shared->error = failure_text(*shared, state->url, code);
    }
    remove(*state);
    state->bump();
  }
}

void HttpClient::Impl::add(std::shared_ptr<ExchangeState> state) {
  exchanges[state->easy] = state;
  // Set before curl accepts the handle, because remove, which frees it when adding fails, does
  // nothing otherwise.
  state->in_multi = true;
  const CURLMcode added = curl_multi_add_handle(multi, state->easy);
  if (added != CURLM_OK) {
    {
      auto shared = state->delivery.lock();
      shared->finished = true;
      shared->error = "error sending request for url (" + state->url + ")";
    }
    remove(*state);
    state->bump();
  }
}

void HttpClient::Impl::remove(ExchangeState &state) {
  if (!state.in_multi) return;
  state.in_multi = false;
  CURL *easy = state.easy;
  // Order matters: the handle leaves the multi, then is freed, and only then the header list it
  // points to.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  state.easy = nullptr;
  curl_slist_free_all(state.header_list);
  state.header_list = nullptr;
  exchanges.erase(easy);  // may free the state: the caller holds it when it still needs it
}

void HttpClient::Impl::resume(ExchangeState &state) {
  if (!state.in_multi) return;
  // curl may deliver held bytes through write_callback inside this call, so `delivery` must not be
  // locked.
  curl_easy_pause(state.easy, CURLPAUSE_CONT);
  collect_done();
}

void HttpClient::Impl::cleanup() {
  std::vector<std::shared_ptr<ExchangeState>> open;
  for (auto &[easy, state] : exchanges) open.push_back(state);
  for (auto &state : open) remove(*state);
  for (auto &[s, watched] : sockets) {
    std::error_code ignored;
    watched->descriptor->cancel(ignored);
    watched->descriptor->release();
  }
  sockets.clear();
  if (timer) timer->cancel();
  if (multi) curl_multi_cleanup(multi);
  multi = nullptr;
}

Result<std::shared_ptr<HttpClient>> HttpClient::make(async::Runtime &rt, std::string user_agent) {
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::shared_ptr<HttpClient> client(new HttpClient());
  client->impl_ = std::make_unique<Impl>();
  auto &impl = *client->impl_;
  impl.rt = &rt;
  impl.loop = rt.loop();
  impl.user_agent = std::move(user_agent);
  impl.multi = curl_multi_init();
  if (impl.multi == nullptr) return make_error("builder error");
  impl.timer = std::make_unique<asio::steady_timer>(impl.loop);
  curl_multi_setopt(impl.multi, CURLMOPT_SOCKETFUNCTION, socket_callback);
  curl_multi_setopt(impl.multi, CURLMOPT_SOCKETDATA, &impl);
  curl_multi_setopt(impl.multi, CURLMOPT_TIMERFUNCTION, timer_callback);
  curl_multi_setopt(impl.multi, CURLMOPT_TIMERDATA, &impl);
  return client;
}

HttpClient::~HttpClient() {
  if (!impl_) return;
  auto *rt = impl_->rt;
  // Waiting for a posted cleanup would block the loop's own thread, and a stopped loop would not
  // run it, so the cleanup happens right here.
  if (rt->loop_stopped() || rt->in_loop_thread()) {
    impl_->cleanup();
    return;
  }
  // curl's sockets are watched by the loop: take them away there.
  std::promise<void> done;
  auto *impl = impl_.get();
  asio::post(impl_->loop, [impl, &done] {
    impl->cleanup();
    done.set_value();
  });
  if (done.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    impl_.release();  // the loop is gone; leave the handles to the process's end
}

std::unique_ptr<Exchange> HttpClient::start(ExchangeRequest request) {
  auto state = std::make_shared<ExchangeState>();
  state->client = weak_from_this();
  state->loop = impl_->loop;
  state->url = request.url;
  state->request_body = std::move(request.body);
  {
    auto shared = state->delivery.lock();
    shared->budget = std::move(request.budget);
    shared->ahead_budget = std::move(request.read_ahead_budget);
    shared->read_ahead = request.read_ahead;
  }
  CURL *easy = curl_easy_init();
  state->easy = easy;
  if (easy == nullptr) {
    auto shared = state->delivery.lock();
    shared->finished = true;
    shared->error = "error sending request for url (" + state->url + ")";
    return std::make_unique<Exchange>(state);
  }
  // curl copies string options such as this one, but not the body, the error buffer or the header
  // list; those live in `state`.
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Through an HTTPS proxy the proxy's own answer to CONNECT is not the server's response.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, impl_->user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, br");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_limit.count()));
  if (request.total_limit)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit->count()));
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, ssl_context_callback);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kClientDeliveryMost));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Changing the method's name alone would leave curl waiting for a body that HEAD never brings.
  if (request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  if (!state->request_body.empty() || request.always_send_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(state->request_body.size()));
    // An empty body's data pointer may be null, which curl would take as no data given; this
    // non-null pointer sends zero bytes.
    static const char empty[] = "";
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                     state->request_body.empty()
                         ? static_cast<const void *>(empty)
                         : static_cast<const void *>(state->request_body.data()));
  }
  curl_slist *list = nullptr;
  for (const auto &[name, value] : request.headers) {
    // "Name:" would take away a header of curl's own; "Name;" sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // curl labels a body it sends from memory as a form unless told otherwise; a body goes out
  // with the Content-Type its sender gave, or none.
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const auto &h) {
    return ascii_lower(h.first) == "content-type";
  });
  if (!typed) list = curl_slist_append(list, "Content-Type:");
  // Keeps curl from announcing a large body with Expect and waiting for a go-ahead before sending
  // it.
  list = curl_slist_append(list, "Expect:");
  state->header_list = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  auto *impl = impl_.get();
  // Holds the client until add has run, since the task uses its bare `impl` pointer.
  auto keep = shared_from_this();
  asio::post(impl_->loop, [keep, impl, state] { impl->add(state); });
  return std::make_unique<Exchange>(state);
}

Exchange::~Exchange() {
  auto client = state_->client.lock();
  if (!client) return;
  auto state = state_;
  // The curl handle belongs to the loop, so cancelling is posted there. If `finished` is set, the
  // handle was already removed or never made.
  asio::post(state_->loop, [client, state] {
    {
      auto shared = state->delivery.lock();
      if (shared->finished) return;
      shared->finished = true;
      if (!shared->error) shared->error = "cancelled";
    }
    client->impl_->remove(*state);
  });
}

asio::awaitable<Result<ResponseHead>> Exchange::head() {
  for (;;) {
    // Read before looking at `delivery`: a change made between the look and the wait then differs
    // from `seen`, so the wait ends at once instead of missing it. The other two readers do the
    // same.
    const auto seen = state_->changed.get().version;
    {
      auto shared = state_->delivery.lock();
      if (shared->head.done) co_return ResponseHead{shared->head.status, shared->head.headers};
      if (shared->error) co_return make_error(*shared->error);
      if (shared->finished)
        co_return make_error("error sending request for url (" + state_->url + ")");
    }
    if (!co_await state_->changed.changed(seen)) co_return make_error("cancelled");
  }
}

// Bytes come before an error and before the end, so a reader gets what arrived before a failure.
// An empty optional means the body ended normally.
asio::awaitable<Result<std::optional<Bytes>>> Exchange::next_piece() {
  for (;;) {
    const auto seen = state_->changed.get().version;
    bool resume = false;
    std::optional<Bytes> piece;
    {
      auto shared = state_->delivery.lock();
      if (!shared->buffer.empty()) {
        piece.emplace(std::move(shared->buffer));
        shared->buffer.clear();
        // The count is zeroed as it is given back, or the state's destructor would give it a
        // second time.
        if (shared->ahead_budget)
          shared->ahead_budget->give(std::exchange(shared->ahead_counted, 0));
        resume = std::exchange(shared->paused, false);
      } else if (shared->error) {
        co_return make_error(*shared->error);
      } else if (shared->finished) {
        co_return std::optional<Bytes>();
      }
    }
    if (piece) {
      if (resume) post_resume();
      co_return std::move(piece);
    }
    if (!co_await state_->changed.changed(seen)) co_return make_error("cancelled");
  }
}

// Switches the transfer to gathering and waits for its end. The buffer is moved out at the finish,
// so a second call would yield an empty body.
asio::awaitable<Result<Bytes>> Exchange::whole_body(std::size_t limit) {
  bool resume = false;
  {
    auto shared = state_->delivery.lock();
    shared->whole = true;
    shared->whole_limit = limit;
    resume = std::exchange(shared->paused, false);
    // Bytes that came before the body was asked for whole count in its budget too, no longer
    // as read ahead.
    if (shared->ahead_budget) shared->ahead_budget->give(std::exchange(shared->ahead_counted, 0));
    if (shared->budget && !shared->buffer.empty() && !shared->error) {
      if (shared->budget->take(shared->buffer.size()))
        shared->counted += shared->buffer.size();
      else
        shared->error = shared->budget->refusal(state_->url);
    }
  }
  // A held transfer has to run on, or the end awaited below would not come.
  if (resume) post_resume();
  for (;;) {
    const auto seen = state_->changed.get().version;
    {
      auto shared = state_->delivery.lock();
      if (shared->error) co_return make_error(*shared->error);
      if (shared->finished) co_return std::move(shared->buffer);
    }
    if (!co_await state_->changed.changed(seen)) co_return make_error("cancelled");
  }
}

// Resuming goes through the loop, which may by then have removed the transfer; Impl::resume checks
// for that.
void Exchange::post_resume() {
  auto client = state_->client.lock();
  if (!client) return;
  auto state = state_;
  asio::post(state_->loop, [client, state] { client->impl_->resume(*state); });
}

}  // namespace quelt::net
