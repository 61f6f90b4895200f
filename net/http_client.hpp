// One HTTP client on libcurl's multi interface, driven by the event loop: curl's sockets and its
// timer are watched by the loop, so no thread waits on a request. Each Exchange is one request
// and its response (redirects are followed by the caller, not by curl); its body is pulled piece
// by piece (a bounded read-ahead, then curl's pause until the reader makes room), or read whole.
// Connections are pooled across exchanges; proxies come from the usual environment variables;
// there is no cookie engine.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "net/http_rules.hpp"

namespace quelt::net {

// The bytes of response bodies read whole and held in memory, counted across every client of
// the program, so that requests running side by side cannot together hold more than the limit.
// A body's bytes count from their arrival until its exchange is dropped.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  // The program's budget: 512 MiB.
  static const std::shared_ptr<BodyBudget> &shared();

  // Counts `n` more bytes; false (nothing counted) when that would pass the limit.
  bool take(std::size_t n);
  void give(std::size_t n);
  std::size_t used() const { return used_.load(); }
  // "response bodies held in memory would pass <limit> for url (<url>)".
  std::string refusal(const std::string &url) const;

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// The most bytes of a body that the client hands over at once (its receive buffer).
inline constexpr std::size_t kClientDeliveryMost = std::size_t{256} << 10;

struct ExchangeRequest {
  std::string url;  // absolute http or https URL
  std::string method;
  HeaderList headers;  // sent as given (names and values already checked)
  Bytes body;          // sent when not empty (or when always_send_body)
  bool always_send_body = false;
  std::chrono::milliseconds connect_limit{30000};
  // For the whole exchange, body included; none when absent.
  std::optional<std::chrono::milliseconds> total_limit;
  // Counts the body when it is read whole.
  std::shared_ptr<BodyBudget> budget = BodyBudget::shared();
  // How many bytes of the body may wait for next_piece. One delivery of curl's is always taken
  // when nothing waits; more are taken up to this size while `read_ahead_budget` allows, and
  // the transfer is held until next_piece makes room. 0 (or no budget): one delivery at a time.
  std::size_t read_ahead = 0;
  std::shared_ptr<BodyBudget> read_ahead_budget;
};

struct ResponseHead {
  int status = 0;
  HeaderList headers;  // as received, names as the server wrote them
};

struct ExchangeState;
class HttpClient;

// Thread-safe handle of one exchange; dropping it abandons the exchange (its connection is
// closed when the response was not read to its end).
class Exchange {
 public:
  explicit Exchange(std::shared_ptr<ExchangeState> state) : state_(std::move(state)) {}
  ~Exchange();
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;

  // The response head; fails with "error sending request for url (<url>)".
  asio::awaitable<Result<ResponseHead>> head();
  // The next piece of the decoded body: all that has arrived (at most the read-ahead size, or
  // one delivery), without waiting for more once something is there; nothing at its end. Fails
  // with "request or response body error for url (<url>)" or "error decoding response body for
  // url (<url>)".
  asio::awaitable<Result<std::optional<Bytes>>> next_piece();
  // The whole decoded body, at most `limit` bytes ("response body too large for url (<url>)"),
  // and within the request's budget (its refusal text). The bytes stay counted in the budget
  // until this exchange is dropped.
  asio::awaitable<Result<Bytes>> whole_body(std::size_t limit);

 private:
  void post_resume();
  std::shared_ptr<ExchangeState> state_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Fails with curl's text when the multi handle cannot be made.
  static Result<std::shared_ptr<HttpClient>> make(async::Runtime &rt, std::string user_agent);
  ~HttpClient();

  std::unique_ptr<Exchange> start(ExchangeRequest request);

  struct Impl;

 private:
  friend class Exchange;
  HttpClient() = default;
  std::unique_ptr<Impl> impl_;
};

// "QueltDesktop/" and the shell's version.
std::string shell_user_agent();

}  // namespace quelt::net
