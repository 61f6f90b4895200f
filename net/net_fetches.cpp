/*
 * Runs the page's HTTP requests and tracks them in a table by request id. fetch decodes a frame,
 * inserts an entry and races run_fetch against the entry's cancel flag. An ordinary response goes
 * back whole and its entry leaves the table, while an event stream stays in the entry for
 * read_fetch to pull piece by piece. cancel may arrive before its fetch, and then leaves a marker
 * that makes the later insert fail. table_lock_ guards the table, and response_lock the streamed
 * exchange inside an entry.
 */
#include "net/net_fetches.hpp"

#include <nlohmann/json.hpp>

#include "base/async/race.hpp"
#include "base/json_view.hpp"
#include "base/store_frame.hpp"
#include "net/records.hpp"

namespace quelt::net {

namespace {

// Turns a steady time into a plain integer, the form kept in touched. Such numbers compare with
// each other but are no calendar time.
std::int64_t now_ns(std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now()) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Takes the pointer by value, so the entry outlives its removal from the table while this waits.
asio::awaitable<void> wait_for_cancel(std::shared_ptr<FetchEntry> entry) {
  (void)co_await entry->cancel.wait_for_value([](bool cancelled) { return cancelled; });
}

struct Fetched {
  FetchResponse head;
  Bytes body;
  // The exchange of a body read whole: its bytes stay counted in the budget until the reply
  // that carries them is made.
  std::unique_ptr<Exchange> counted;
};

HeaderList headers_for_page(const HeaderList &raw) {
  // A body the client decoded: the coding and the length of the coded body are no longer true
  // of what the page gets.
  HeaderList out = page_response_headers(raw);
  if (!content_decoded_by_client(raw)) return out;
  // page_response_headers has lower-cased the names, so exact comparison is enough.
  std::erase_if(out, [](const auto &pair) {
    return pair.first == "content-encoding" || pair.first == "content-length";
  });
  return out;
}

asio::awaitable<Result<Fetched>> run_fetch(std::shared_ptr<NetFetches> state,
                                           std::shared_ptr<HttpClient> client,
                                           std::shared_ptr<FetchEntry> entry, FetchRequest request,
                                           Bytes payload) {
  QUELT_CO_TRY(parsed, url::parse(request.url));
  url::Url current = std::move(parsed);
  if (current.scheme != "http" && current.scheme != "https")
    co_return make_error("unsupported scheme " + current.scheme);
  if (!is_method_token(request.method)) co_return make_error("invalid HTTP method");
  const bool follow = request.redirect == "follow";

  HeaderList headers;
  for (auto &[name, value] : request.headers) {
    // Tested before the validity check, so a header that is not sent anyway cannot fail the
    // request.
    if (is_dropped_request_header(name)) continue;
    if (!is_header_name(name) || !is_header_value(value)) co_return make_error("builder error");
    headers.emplace_back(name, value);
  }
  std::string method = request.method;
  Bytes body = std::move(payload);

  // One exchange per turn. redirects counts those already followed: with a maximum of 10, ten are
  // followed and the eleventh fails.
  for (std::size_t redirects = 0;; ++redirects) {
    ExchangeRequest exchange_request;
    exchange_request.url = current.href();
    exchange_request.method = method;
    exchange_request.headers = headers;
    // Copied, not moved, because a 307 or 308 sends the same body again on the next turn.
    exchange_request.body = body;
    exchange_request.connect_limit = state->options().connect_limit;
    exchange_request.budget = state->options().body_budget;
    exchange_request.read_ahead = state->options().stream_read_ahead;
    exchange_request.read_ahead_budget = state->options().read_ahead_budget;
    auto exchange = client->start(std::move(exchange_request));
    QUELT_CO_TRY(head, co_await exchange->head());
    const int status = head.status;
    auto location = first_header(head.headers, "location");
    // A redirect status without a Location, or with follow off, is not followed and goes on to the
    // checks below.
    if (follow && is_redirect_status(status) && location) {
      const std::string failed = "error following redirect for url (" + current.href() + ")";
      if (redirects >= state->options().max_redirects) co_return make_error(failed);
      auto next = resolve_location(current, *location);
      if (!next.ok() || (next->scheme != "http" && next->scheme != "https"))
        co_return make_error(failed);
      const auto step = redirect_step(status, method);
      // Needs current to be still the URL that redirected, so it comes before next is moved into
      // it. The origin is compared hop by hop, not with the first URL.
      headers = redirect_headers(headers, next->origin() == current.origin(), step.keep_body);
      if (!step.keep_body) body.clear();
      method = step.method;
      current = std::move(next).value();
      continue;
    }
    // Wider than is_redirect_status: every status from 300 to 399 is refused, 304 included, with
    // or without a Location.
    if (request.redirect == "error" && status >= 300 && status <= 399)
      co_return make_error("redirect refused (redirect: \"error\")");

    Fetched out;
    out.head.status = static_cast<std::uint16_t>(status);
    out.head.status_text = std::string(reason_phrase(status));
    out.head.headers = headers_for_page(head.headers);
    out.head.streaming = is_event_stream(head.headers);
    if (out.head.streaming) {
      // The body stays empty in this reply. Moving the exchange into the entry keeps the transfer
      // alive for read_fetch, which takes the same lock.
      auto guard = co_await entry->response_lock.lock();
      entry->response = std::move(exchange);
      co_return out;
    }
    QUELT_CO_TRY(whole, co_await exchange->whole_body(state->options().whole_body_limit));
    out.body = std::move(whole);
    out.counted = std::move(exchange);
    co_return out;
  }
}

}  // namespace

void FetchEntry::touch() {
  touched.store(now_ns());
}

NetFetches::NetFetches(async::Runtime &rt, NetFetchesOptions options)
    : rt_(&rt), options_(options) {}

Result<std::shared_ptr<HttpClient>> NetFetches::client() {
  // Makes the client on first use. The result is kept either way, so a failure is returned to
  // later callers too and not tried again.
  std::call_once(client_once_,
                 [&] { client_.emplace(HttpClient::make(*rt_, shell_user_agent())); });
  return *client_;
}

// Works on the table without locking, so the caller must hold table_lock_. With a marker life of
// 60 seconds, a marker touched 61 seconds ago goes and one touched 59 seconds ago stays.
void NetFetches::sweep(std::chrono::steady_clock::time_point now) {
  const auto marker_deadline = now_ns(now - options_.marker_life);
  const auto stream_deadline = now_ns(now - options_.idle_stream_life);
  for (auto it = table_.begin(); it != table_.end();) {
    auto &entry = it->second;
    const bool marker = entry->cancel.get().value;
    bool drop = false;
    if (marker) {
      drop = entry->touched.load() < marker_deadline;
    } else if (entry->touched.load() < stream_deadline) {
      // Only a streamed response that nobody is reading: a running request is never dropped.
      if (auto held = entry->response_lock.try_lock(); held && entry->response) drop = true;
    }
    if (drop) {
      // Wakes a reader that looked the entry up earlier but has yet to wait on it.
      entry->cancel.set(true);
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<std::shared_ptr<FetchEntry>> NetFetches::insert(const std::string &id) {
  auto lock = table_lock_.lock();
  if (!lock.ok()) return std::move(lock).take_error();
  sweep(std::chrono::steady_clock::now());
  auto it = table_.find(id);
  if (it != table_.end()) {
    // The cancel came first. Its marker is used up by this one refusal, so the id can be inserted
    // again afterwards.
    if (it->second->cancel.get().value) {
      table_.erase(it);
      return make_error("cancelled");
    }
    return make_error("duplicate request id");
  }
  auto entry = std::make_shared<FetchEntry>();
  entry->touch();
  table_.emplace(id, entry);
  return entry;
}

std::shared_ptr<FetchEntry> NetFetches::lookup(const std::string &id) {
  auto lock = table_lock_.lock();
  if (!lock.ok()) return nullptr;
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

void NetFetches::remove(const std::string &id, const std::shared_ptr<FetchEntry> &entry) {
  auto lock = table_lock_.lock();
  if (!lock.ok()) return;
  auto it = table_.find(id);
  // Compares the entry as well as the id: after a cancel the id may belong to a newer request,
  // whose entry must stay.
  if (it != table_.end() && it->second == entry) table_.erase(it);
}

void NetFetches::cancel(const std::string &id) {
  auto lock = table_lock_.lock();
  if (!lock.ok()) return;
  auto it = table_.find(id);
  if (it != table_.end()) {
    // Moved out first, because erasing the table's slot could otherwise destroy the entry before
    // its flag is set.
    auto entry = std::move(it->second);
    table_.erase(it);
    entry->cancel.set(true);
    return;
  }
  // Clears old markers before adding one, which keeps cancels of unknown ids from piling up.
  sweep(std::chrono::steady_clock::now());
  auto marker = std::make_shared<FetchEntry>();
  marker->cancel.set(true);
  marker->touch();
  table_.emplace(id, std::move(marker));
}

std::size_t NetFetches::size() {
  auto lock = table_lock_.lock();
  // Markers are counted too; a failed lock gives 0.
  return lock.ok() ? table_.size() : 0;
}

Result<url::Url> resolve_location(const url::Url &base, const std::string &location) {
  return url::parse(location, &base);
}

void cancel_fetch(NetFetches &state, const std::string &id) {
  state.cancel(id);
}

asio::awaitable<Result<Bytes>> fetch(std::shared_ptr<NetFetches> state, Bytes body) {
  QUELT_CO_TRY(frame, frame::decode_store_frame(body));
  FetchRequest request;
  const nlohmann::json head(frame.header);
  QUELT_CO_CHECK(from_json(json_io::JsonView(head), request));
  QUELT_CO_TRY(client, state->client());
  QUELT_CO_TRY(entry, state->insert(request.id));

  // Copied because request is moved away in the race below, while the id is still needed for
  // remove.
  const std::string id = request.id;
  auto outcome = co_await async::race(
      run_fetch(state, client, entry, std::move(request), std::move(frame.payload)),
      wait_for_cancel(entry));
  if (outcome.index() == 1) {
    state->remove(id, entry);
    co_return make_error("cancelled");
  }
  auto fetched = std::move(std::get<0>(outcome));
  // Just a successful stream keeps its entry; all other outcomes free the id here.
  if (!fetched.ok() || !fetched->head.streaming) state->remove(id, entry);
  if (!fetched.ok()) co_return std::move(fetched).take_error();
  // The idle life of a stream thus starts at its response, not at the start of the request.
  entry->touch();
  json_io::OrderedJson reply_head;
  to_json(reply_head, fetched->head);
  co_return frame::encode_store_frame(reply_head, fetched->body);
}

asio::awaitable<Result<Bytes>> read_fetch(std::shared_ptr<NetFetches> state, std::string id) {
  auto entry = state->lookup(id);
  if (!entry) co_return make_error("unknown or finished request");
  // Held across the wait for a piece, so readers take turns and sweep, whose try_lock then fails,
  // leaves a stream being read alone.
  auto guard = co_await entry->response_lock.lock();
  // Empty while the request is still running, for a marker, and for a reader that waited while
  // another one reached the end.
  if (!entry->response) co_return make_error("not a streamed response");
  auto outcome = co_await async::race(entry->response->next_piece(), wait_for_cancel(entry));
  // Nothing to remove: both places that set the flag on a listed entry also take it out of the
  // table.
  if (outcome.index() == 1) co_return make_error("cancelled");
  auto piece = std::move(std::get<0>(outcome));
  if (piece.ok() && *piece) {
    entry->touch();
    co_return std::move(**piece);
  }
  // Reached at the end of the body and on an error. Either way the exchange is dropped, and a
  // later read of this id finds no entry.
  entry->response.reset();
  state->remove(id, entry);
  if (!piece.ok()) co_return std::move(piece).take_error();
  // Empty bytes tell the page that the stream has ended.
  co_return Bytes{};
}

}  // namespace quelt::net
