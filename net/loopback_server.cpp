/*
 * Accepts loopback connections, serves each in a coroutine of its own and finishes after one
 * callback. The accept loop and the connections work on one Shared object without a lock, so the
 * listener's executor has to run them one at a time. Closing the listener is the signal to end:
 * serve does it after delivering a callback, others may do it from outside, and either way the
 * pending accept fails, the loop breaks and stop closes what is still open.
 */
#include "net/loopback_server.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <set>

#include "base/async/race.hpp"
#include "net/loopback_request.hpp"

namespace quelt::net {

namespace {

// Makes an operation return its error code in a tuple instead of throwing, so the callers here
// test or discard it in place.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

struct PageText {
  std::string_view code;
  std::string_view title;
  std::string_view message;
};

// The position is the UI language index, so the order matters. The bound of 8 in result_page has
// to change together with the size.
constexpr std::array<PageText, 8> kPages = {{
    {"en", "Signed in", "You can close this tab and go back to Quelt."},
    {"de", "Angemeldet", "Du kannst diesen Tab schließen und zu Quelt zurückkehren."},
    {"es", "Sesión iniciada", "Puedes cerrar esta pestaña y volver a Quelt."},
    {"fr", "Connecté", "Vous pouvez fermer cet onglet et revenir à Quelt."},
    {"it", "Accesso eseguito", "Puoi chiudere questa scheda e tornare a Quelt."},
    {"nb", "Logget på", "Du kan lukke denne fanen og gå tilbake til Quelt."},
    {"nl", "Aangemeld", "Je kunt dit tabblad sluiten en teruggaan naar Quelt."},
    {"pl", "Zalogowano", "Możesz zamknąć tę kartę i wrócić do Quelt."},
}};

bool is_loopback_peer(const asio::ip::tcp::endpoint &peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback();
}

asio::awaitable<void> respond(asio::ip::tcp::socket &socket, std::string_view status,
                              std::string_view body) {
  // asio::buffer refers to this string without copying it, so it has to live in the coroutine
  // until the write is done.
  const std::string response = loopback_response(status, body);
  (void)co_await asio::async_write(socket, asio::buffer(response), kTuple);
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// Owned jointly by the accept loop and each connection's coroutine, so it lasts until the last of
// them ends.
struct Shared {
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  LoopbackServerOptions options;
  // The open connections and what the accept loop waits on while all slots are taken (a
  // connection's end cancels it). On the loop.
  std::set<std::shared_ptr<asio::ip::tcp::socket>> connections;
  std::unique_ptr<asio::steady_timer> slot_freed;
  bool stopped = false;
  bool answered = false;
};

using Clock = std::chrono::steady_clock;

// One connection: reads the head (all of it within the time limit), then answers, unless the
// server stopped meanwhile.
asio::awaitable<void> serve(std::shared_ptr<Shared> shared,
                            std::shared_ptr<asio::ip::tcp::socket> socket) {
  // Set once for the whole head. A client that sends a byte now and then does not gain time, since
  // each turn waits just for what is left.
  const auto deadline = Clock::now() + shared->options.read_limit;
  std::string head;
  std::array<char, 1024> buffer{};
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) co_return;
    auto outcome = co_await async::race(socket->async_read_some(asio::buffer(buffer), kTuple),
                                        async::sleep_for(left));
    // Index 1 is the timer: the time ran out before more bytes came.
    if (outcome.index() == 1) co_return;
    auto [ec, n] = std::get<0>(outcome);
    if (ec || n == 0) co_return;
    // Checked before appending, so head stays within the limit: with 16384, a head of exactly that
    // size is still read and one byte more ends the connection.
    if (head.size() + n > shared->options.head_limit) co_return;
    head.append(buffer.data(), n);
    // Searches all that was read so far, because the blank line may be split across two reads.
    if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) break;
  }
  // Stopped from outside (the listener closed before any callback was answered): no answer.
  if (shared->stopped || (!shared->answered && !shared->listener->is_open())) co_return;
  const std::string target = loopback_request_target(head);
  if (target.empty()) co_return;
  if (!has_code_or_error_param(target)) {
    co_await respond(*socket, "404 Not Found", "");
    co_return;
  }
  if (shared->answered) {
    // A second callback on this listener while it closes: answered like the first.
    co_await respond(*socket, "200 OK", result_page(shared->options.language()));
    co_return;
  }
  // Set before the next co_await. Another callback that is handled while this one is being
  // answered then takes the branch above, and deliver runs once.
  shared->answered = true;
  co_await respond(*socket, "200 OK", result_page(shared->options.language()));
  // Called after the page is written, so that whatever it sets off cannot cut the answer short.
  shared->options.deliver(target);
  std::error_code ignored;
  shared->listener->close(ignored);  // each listener answers one callback
}

// Ends the connections that are still open: a stopped server answers nobody.
void stop(Shared &shared) {
  // Set before the sockets close, so a connection that already has its whole head still sees the
  // stop and sends nothing.
  shared.stopped = true;
  for (const auto &socket : shared.connections) {
    std::error_code ignored;
    socket->close(ignored);
  }
  // The coroutines hold their own pointers to the sockets. Their later erase finds nothing and
  // returns 0, which leaves the timer alone.
  shared.connections.clear();
}

}  // namespace

std::string result_page(int language) {
  const PageText &t =
      kPages[language >= 0 && language < 8 ? static_cast<std::size_t>(language) : 0];
  std::string page = "<!doctype html><html lang=\"";
  page += t.code;
  page +=
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\"><title>";
  page += t.title;
  page +=
      "</title><style>body{margin:0;min-height:100vh;display:grid;place-items:center;font:16px/1.5 "
      "system-ui,sans-serif;color:#1f2937;background:#f8fafc}@media "
      "(prefers-color-scheme:dark){body{color:#e5e7eb;background:#0f172a}}main{text-align:center;"
      "padding:24px}h1{font-size:22px;margin:0 0 8px}</style></head><body><main><h1>";
  page += t.title;
  page += "</h1><p>";
  page += t.message;
  page += "</p></main></body></html>";
  return page;
}

std::string loopback_response(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Counts bytes, not characters, as the header requires; the accented letters of the pages take
  // more than one byte. An empty body gives 0.
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

asio::awaitable<void> loopback_server(std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                      LoopbackServerOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->listener = listener;
  shared->options = std::move(options);
  shared->slot_freed = std::make_unique<asio::steady_timer>(listener->get_executor());
  for (;;) {
    // With every slot taken, further connections wait in the listener's queue until one ends.
    // The wait is short, so that a listener closed meanwhile is noticed.
    while (shared->connections.size() >= shared->options.max_connections && listener->is_open()) {
      shared->slot_freed->expires_after(std::chrono::milliseconds(100));
      (void)co_await shared->slot_freed->async_wait(kTuple);
    }
    auto [ec, socket] = co_await listener->async_accept(kTuple);
    if (ec) {
      // These two errors are passing, so accepting goes on. Any other, including the one from a
      // closed listener, ends the server.
      if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
      break;
    }
    std::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    // A refused peer's socket is closed when it goes out of scope here, without taking a slot.
    if (peer_error || !is_loopback_peer(peer)) continue;
    auto connection = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    // Inserted before the coroutine is spawned, so the slot count above is right at the next turn.
    shared->connections.insert(connection);
    asio::co_spawn(
        listener->get_executor(),
        [shared, connection]() -> asio::awaitable<void> {
          co_await serve(shared, connection);
          std::error_code ignored;
          connection->close(ignored);
          // Cancelling the timer wakes the accept loop at once if it is waiting for a slot.
          if (shared->connections.erase(connection) != 0) shared->slot_freed->cancel();
        },
        asio::detached);
  }
  stop(*shared);
}

}  // namespace quelt::net
