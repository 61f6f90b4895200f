// NetFetches: the page's HTTP requests (net_fetch), their streamed bodies (net_read) and their
// cancellation (net_cancel). A request is registered under its page-chosen id while it runs;
// an event-stream response stays registered, its body unread, until the page has read it to the
// end or cancels it.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/async/mutex.hpp"
#include "base/async/poison_lock.hpp"
#include "base/async/runtime.hpp"
#include "base/async/watch.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "net/http_client.hpp"

namespace quelt::net {

struct NetFetchesOptions {
  std::chrono::milliseconds connect_limit{30000};
  std::size_t max_redirects = 10;
  // The largest body that is read whole (event streams are not bounded).
  std::size_t whole_body_limit = std::size_t{256} << 20;
  // Counts the bodies read whole, across requests (the program's budget unless a test gives
  // its own).
  std::shared_ptr<BodyBudget> body_budget = BodyBudget::shared();
  // How much of a streamed body the shell reads ahead of the page, so that one net_read
  // carries what has arrived since the last one; and the most bytes read ahead across all
  // streams, apart from the bodies read whole (when it is used up, a stream goes on one
  // delivery of the client at a time).
  std::size_t stream_read_ahead = std::size_t{4} << 20;
  std::shared_ptr<BodyBudget> read_ahead_budget =
      std::make_shared<BodyBudget>(std::size_t{64} << 20);
  // A cancel marker that no net_fetch has consumed within this time is dropped.
  std::chrono::milliseconds marker_life{60000};
  // A streamed response that the page has not read from for this long is closed.
  std::chrono::milliseconds idle_stream_life{600000};
};

// One registered request: a running request, a streamed response, or a cancel marker.
struct FetchEntry {
  async::Watch<bool> cancel{false};
  async::Mutex response_lock;
  std::unique_ptr<Exchange> response;  // under response_lock
  // When the entry was made or its body last read (steady clock, in nanoseconds).
  std::atomic<std::int64_t> touched{0};
  void touch();
};

class NetFetches {
 public:
  explicit NetFetches(async::Runtime &rt = async::runtime(), NetFetchesOptions options = {});

  async::Runtime &runtime() { return *rt_; }
  const NetFetchesOptions &options() const { return options_; }

  // The HTTP client, built at the first request; its build error from then on.
  Result<std::shared_ptr<HttpClient>> client();

  // Registers a new request under `id`: "cancelled" (a cancel marker was there; it is removed),
  // "duplicate request id", or the poisoned-lock text.
  Result<std::shared_ptr<FetchEntry>> insert(const std::string &id);
  std::shared_ptr<FetchEntry> lookup(const std::string &id);
  // Removes `entry` when it is still the one under `id`.
  void remove(const std::string &id, const std::shared_ptr<FetchEntry> &entry);
  // net_cancel: removes and cancels the entry under `id`, or leaves a cancel marker.
  void cancel(const std::string &id);
  std::size_t size();

  void poison_table_for_test() { table_lock_.poison_for_test(); }

 private:
  void sweep(std::chrono::steady_clock::time_point now);

  async::Runtime *rt_;
  NetFetchesOptions options_;
  std::once_flag client_once_;
  std::optional<Result<std::shared_ptr<HttpClient>>> client_;
  async::PoisonMutex table_lock_{LockRank::kNetFetches};
  std::unordered_map<std::string, std::shared_ptr<FetchEntry>> table_;
};

// net_fetch: `body` is a frame whose head is a FetchRequest and whose payload is the request
// body; the reply is a frame whose head is the FetchResponse and whose payload is the whole
// body (empty for a streamed one).
asio::awaitable<Result<Bytes>> fetch(std::shared_ptr<NetFetches> state, Bytes body);
// net_read: what has arrived of a streamed body (waiting only while nothing has), empty at
// its end.
asio::awaitable<Result<Bytes>> read_fetch(std::shared_ptr<NetFetches> state, std::string id);
// net_cancel.
void cancel_fetch(NetFetches &state, const std::string &id);

// The URL that a Location header names, resolved against the URL of the response.
Result<url::Url> resolve_location(const url::Url &base, const std::string &location);

}  // namespace quelt::net
