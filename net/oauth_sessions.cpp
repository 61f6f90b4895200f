/*
 * Runs a browser sign-in whose answer returns to a loopback port, and posts forms for the page.
 * oauth_prepare must come first: it binds the ports and hands out the id and redirect address.
 * oauth_authorize then takes the listeners out of the session, serves them, opens the link and
 * waits. The servers, the opener and a cancel all report by changing the session's watched state,
 * which ends that wait. A session that still holds listeners counts as prepared but unused; both
 * the clean-up in insert and the rule that a sign-in runs once depend on this.
 */
#include "net/oauth_sessions.hpp"

#include <sodium.h>

#include <algorithm>
#include <asio/error.hpp>
#include <asio/ip/v6_only.hpp>
#include <cerrno>

#include "base/async/race.hpp"
#include "base/url/utf8.hpp"
#include "net/loopback_server.hpp"
#include "net/on_loop.hpp"
#include "platform/link_opener.hpp"

namespace quelt::net {

namespace {

// Sixteen random bytes become a version 4 UUID. Byte 6 gets the version in its high half (0xAB
// becomes 0x4B) and byte 8 gets the variant in its top two bits (0xFF becomes 0xBF). The dashes
// give groups of 8, 4, 4, 4 and 12 digits.
std::string uuid_v4() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

// A bound, listening loopback acceptor, or the system's error.
Result<std::shared_ptr<asio::ip::tcp::acceptor>> listen_on(asio::any_io_executor loop,
                                                           const asio::ip::address &address,
                                                           std::uint16_t port,
                                                           std::error_code &failure) {
  // Each step runs only if the one before it succeeded, so `failure` keeps the first error. The
  // caller needs that code as well as the text, to tell a missing IPv6 loopback from a port in
  // use. The IPv6-only option has to be set before the bind.
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(loop);
  const asio::ip::tcp::endpoint endpoint(address, port);
  acceptor->open(endpoint.protocol(), failure);
  if (!failure && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), failure);
  if (!failure) acceptor->bind(endpoint, failure);
  if (!failure) acceptor->listen(asio::socket_base::max_listen_connections, failure);
  if (failure) return make_error(failure.message());
  return acceptor;
}

// Whether binding ::1 failed because the system has no IPv6 loopback address. Socket errors
// come in asio's own system category, which maps no error to the portable conditions, so the
// errno values are compared.
bool no_ipv6_loopback(const std::error_code &failure) {
  if (failure.category() != asio::error::get_system_category() &&
      failure.category() != std::system_category())
    return false;
  return failure.value() == EADDRNOTAVAIL || failure.value() == EAFNOSUPPORT;
}

}  // namespace

// The change is made on a copy and set as a whole, so a waiter sees all fields of one update
// together.
void OAuthSession::update(const std::function<void(SignInState &)> &change) {
  auto now = state.get().value;
  change(now);
  state.set(std::move(now));
}

// Frees the ports of a session that was dropped before it ran. After oauth_authorize has taken the
// listeners, this list is empty and that command closes them.
OAuthSession::~OAuthSession() {
  auto held = listeners.lock();
  for (auto &listener : *held) {
    std::error_code ignored;
    listener->close(ignored);
  }
}

OAuthSessions::OAuthSessions(async::Runtime &rt, OAuthOptions options)
    : rt_(&rt), options_(std::move(options)) {
  if (!options_.open_browser)
    options_.open_browser = [](std::string_view link) { return platform::open_link_with_os(link); };
}

Result<std::shared_ptr<HttpClient>> OAuthSessions::client() {
  std::call_once(client_once_,
                 [&] { client_.emplace(HttpClient::make(*rt_, shell_user_agent())); });
  return *client_;
}

Status OAuthSessions::insert(const std::string &id, std::shared_ptr<OAuthSession> session) {
  auto lock = table_lock_.lock();
  if (!lock.ok()) return std::move(lock).take_error();
  // Prepared sessions that the page never used: the old ones go, and there are never many.
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> prepared;
  for (auto it = table_.begin(); it != table_.end();) {
    // A running sign-in has given its listeners away, so it is neither aged out nor counted
    // against the limit here.
    const bool waiting = !it->second->listeners.lock()->empty();
    if (waiting && now - it->second->made > options_.prepared_life) {
      it = table_.erase(it);
      continue;
    }
    if (waiting) prepared.emplace_back(it->second->made, it->first);
    ++it;
  }
  // Sorting puts the oldest first. The loop then makes room for the new session: with a limit of 3
  // and 3 prepared, i = 0 passes (0 + 3 <= 3) and the oldest goes, while i = 1 stops, leaving 2
  // plus the new one.
  std::sort(prepared.begin(), prepared.end());
  for (std::size_t i = 0; i + options_.max_prepared <= prepared.size(); ++i)
    table_.erase(prepared[i].second);
  table_[id] = std::move(session);
  return Status();
}

Result<std::shared_ptr<OAuthSession>> OAuthSessions::find(const std::string &id) {
  auto lock = table_lock_.lock();
  if (!lock.ok()) return std::move(lock).take_error();
  auto it = table_.find(id);
  if (it == table_.end()) return make_error("unknown sign-in");
  return it->second;
}

std::shared_ptr<OAuthSession> OAuthSessions::remove(const std::string &id) {
  auto lock = table_lock_.lock();
  // A lock error and an unknown id look the same to the caller: both give null.
  if (!lock.ok()) return nullptr;
  auto it = table_.find(id);
  if (it == table_.end()) return nullptr;
  auto session = std::move(it->second);
  table_.erase(it);
  return session;
}

std::size_t OAuthSessions::size() {
  auto lock = table_lock_.lock();
  return lock.ok() ? table_.size() : 0;
}

Result<url::Url> sign_in_url_allowed(std::string_view text) {
  QUELT_TRY(parsed, url::parse(text));
  if (parsed.scheme == "https") return std::move(parsed);
  const std::string host = parsed.hostname();
  // Plain http is accepted only for this machine, and the host must match in full, so
  // "localhost.example.com" is refused. The IPv6 address is compared with its brackets.
  if (parsed.scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]"))
    return std::move(parsed);
  return make_error("only https URLs are allowed");
}

Result<nlohmann::ordered_json> oauth_prepare(std::shared_ptr<OAuthSessions> state) {
  auto loop = state->runtime().loop();
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> listeners;
  std::uint16_t port = 0;
  std::string last_error;
  // The redirect address says "localhost", which can resolve to IPv4 or IPv6, so both families
  // need the same port. The system picks it for IPv4 and IPv6 must then follow. If ::1 already has
  // that port in use, the IPv4 listener is dropped and the next of up to five attempts gets a new
  // port.
  for (int attempt = 0; attempt < 5 && listeners.empty(); ++attempt) {
    std::error_code failure;
    QUELT_TRY(v4, listen_on(loop, asio::ip::address_v4::loopback(), 0, failure));
    port = v4->local_endpoint(failure).port();
    if (failure) return make_error(failure.message());
    auto v6 = listen_on(loop, asio::ip::address_v6::loopback(), port, failure);
    if (v6.ok()) {
      listeners = {v4, *v6};
    } else if (no_ipv6_loopback(failure)) {
      listeners = {v4};  // no IPv6 loopback on this system
    } else {
      last_error = v6.error();
    }
  }
  if (listeners.empty()) return make_error("no free loopback port (" + last_error + ")");
  auto session = std::make_shared<OAuthSession>();
  session->port = port;
  session->made = std::chrono::steady_clock::now();
  *session->listeners.lock() = std::move(listeners);
  const std::string id = uuid_v4();
  QUELT_CHECK(state->insert(id, session));
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["id"] = id;
  reply["redirectUri"] = "http://localhost:" + std::to_string(port);
  return reply;
}

asio::awaitable<Result<nlohmann::ordered_json>> oauth_authorize(
    std::shared_ptr<OAuthSessions> state, std::string id, std::string url,
    std::function<void()> refocus) {
  // The URL is checked before the listeners are taken, so a refused URL does not use up the
  // prepared session.
  QUELT_CO_TRY(allowed, sign_in_url_allowed(url));
  QUELT_CO_TRY(found, state->find(id));
  auto session = std::move(found);
  std::vector<std::shared_ptr<asio::ip::tcp::acceptor>> listeners;
  // The swap under the lock lets just one call have the listeners; a second call for the same id
  // finds none and stops.
  session->listeners.lock()->swap(listeners);
  if (listeners.empty()) co_return make_error("this sign-in already ran");

  auto &rt = state->runtime();
  auto loop = rt.loop();
  // The servers run before the browser opens, so that neither the browser's early connections
  // nor a fast callback wait for the opener to return.
  session->update([&](SignInState &s) { s.servers_left = static_cast<int>(listeners.size()); });
  // The servers and the opener hold the session weakly, so a late report after the command has
  // ended finds no session and does nothing.
  std::weak_ptr<OAuthSession> weak = session;
  for (auto &listener : listeners) {
    LoopbackServerOptions options;
    options.read_limit = state->options().read_limit;
    options.language = state->options().language;
    options.deliver = [weak](std::string target) {
      if (auto s = weak.lock())
        s->update([&](SignInState &st) {
          // The first answer is kept, whichever listener it came through; later ones are ignored.
          if (!st.answer) st.answer = std::move(target);
        });
    };
    async::spawn_on(loop, [listener, options, weak]() -> asio::awaitable<void> {
      co_await loopback_server(listener, options);
      // When the last server ends, the count reaches 0 and the wait below stops even without an
      // answer.
      if (auto s = weak.lock()) s->update([](SignInState &st) { --st.servers_left; });
    });
  }
  // The opener gets the URL as the parser wrote it: the text that was checked.
  const std::string link = allowed.href();
  auto opener = state->options().open_browser;
  // The opener may block, so it runs off the loop.
  rt.spawn_blocking([opener, link, weak] {
    Status opened = make_error("the opener failed");
    try {
      opened = opener(link);
    } catch (const std::exception &e) {
      // An exception has to become an error in the state: the time limit starts only once `opened`
      // is set, so without a report nothing here would end the wait while the servers run.
      opened = make_error(std::string("task failed: ") + e.what());
    }
    if (auto s = weak.lock())
      s->update([&](SignInState &st) {
        if (opened.ok())
          st.opened = true;
        else
          st.open_error = opened.error();
      });
  });

  // The time limit counts from the moment the browser was opened.
  auto time_limit = [](std::shared_ptr<OAuthSession> s,
                       std::chrono::milliseconds limit) -> asio::awaitable<bool> {
    if (!co_await s->state.wait_for_value([](const SignInState &st) { return st.opened; }))
      co_return false;
    co_return co_await async::sleep_for(limit);
  };
  auto outcome = co_await async::race(session->state.wait_for_value([](const SignInState &s) {
    return s.answer || s.open_error || s.cancelled || s.servers_left <= 0;
  }),
                                      time_limit(session, state->options().answer_limit));
  // No listener of the session accepts anything once the wait is over: the listeners are
  // closed on the loop, where they live, before the command answers.
  (void)co_await on_loop(loop, [](auto listeners) -> asio::awaitable<Status> {
    for (auto &listener : listeners) {
      std::error_code ignored;
      listener->close(ignored);
    }
    co_return Status();
  }(listeners));
  // A cancel may have removed the id already, so the entry is taken out only while it is still
  // this session.
  if (auto current = state->find(id); current.ok() && *current == session) state->remove(id);

  // Index 1 is the time limit, which the page sees as the same "cancelled" text as a real cancel.
  if (outcome.index() == 1) co_return make_error("cancelled");
  const auto &result = std::get<0>(outcome);
  if (!result) co_return make_error("cancelled");
  // The answer is tested first, so it wins even if a cancel or an opener error reached the state
  // as well.
  if (result->answer) {
    if (refocus) refocus();
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["callbackUrl"] = "http://localhost:" + std::to_string(session->port) + *result->answer;
    co_return reply;
  }
  if (result->cancelled) co_return make_error("cancelled");
  if (result->open_error) co_return make_error("the browser did not open: " + *result->open_error);
  co_return make_error("the sign-in ended without an answer");
}

void cancel_oauth_session(OAuthSessions &state, const std::string &id) {
  // A running oauth_authorize has its own pointer to the session and is woken by the flag. For a
  // session that never ran, this is normally the last pointer, and letting go of it closes the
  // ports.
  auto session = state.remove(id);
  // Also while the browser is still being opened: the wait that follows ends at once.
  if (session) session->update([](SignInState &s) { s.cancelled = true; });
}

asio::awaitable<Result<nlohmann::ordered_json>> oauth_post(std::shared_ptr<OAuthSessions> state,
                                                           std::string url, std::string form) {
  QUELT_CO_TRY(allowed, sign_in_url_allowed(url));
  QUELT_CO_TRY(client, state->client());
  ExchangeRequest request;
  request.url = allowed.href();
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body.assign(form.begin(), form.end());
  request.always_send_body = true;
  request.connect_limit = state->options().post_connect_limit;
  request.total_limit = state->options().post_total_limit;
  auto exchange = client->start(std::move(request));
  QUELT_CO_TRY(head, co_await exchange->head());
  QUELT_CO_TRY(body, co_await exchange->whole_body(state->options().post_body_limit));
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  // The HTTP status is passed on as data, so a reply such as 400 reaches the page with its body
  // instead of as an error.
  reply["status"] = head.status;
  // The body can hold any bytes, but JSON text must be valid UTF-8 and the library by default
  // throws on anything else when it writes a string; hence the decoding and encoding again.
  reply["body"] = url::utf8_encode(url::utf8_decode(as_text(body)));
  co_return reply;
}

}  // namespace quelt::net
