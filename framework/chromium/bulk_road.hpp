// The bulk road of the invoke channel: a loopback HTTP listener that carries the body or the
// answer of one call made on the binding road, so that megabytes move through the browser's
// network service instead of the DevTools pipe (no Base64 on the way up, no evaluations of
// pieces on the way down).
//
// A call is still made, checked and answered on the binding road. For a large body the page
// asks there for an id; the shell hands out a random one for that one call (bound to the
// window and the calling document's origin), and the page posts the bytes:
//   POST /in   X-Quelt-Bulk: <secret>:<id>   body: the call's body, Content-Length bytes
// For a large answer the shell offers the answer's text under an id and tells the page, which
// takes it:
//   GET /out   X-Quelt-Bulk: <secret>:<id>
// The page itself uses one WebSocket for both (binary messages, no request per call):
//   GET /socket   Sec-WebSocket-Protocol: quelt-bulk.<secret>   (checked with the Origin once)
//   a body: a text message <id>, then a binary message with the body (the bytes of a Base64
//   text: several, ending when the announced length has come; or a text message "!" that gives
//   the body up); the shell answers a text message <id> once the body has arrived whole (a
//   body that the page sends again on the binding road because its socket closed first names
//   the id, and the call takes it only when this one did not arrive);
//   an answer: a text message ?<id>; the shell answers a binary message with the answer's text,
//   or with the bytes whose Base64 text the answer is (the page is told which when it is told
//   the id; answers come in the order they were asked for).
// Nothing that arrives here starts a command: a body only completes a call that is waiting
// for it. Every request must carry the secret (128 random bits, compared in constant time,
// held only by the start script of window `main`'s top-level document) and the Origin of the
// document that made the call; an id is used once. The custom header makes the browser ask
// first (OPTIONS); that answer may be kept by the browser for two hours, and the paths do not
// change, so one preflight serves every later call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/ipc_body.hpp"
#include "base/result.hpp"

namespace quelt::framework::chromium {

inline constexpr const char *kBulkHeader = "X-Quelt-Bulk";
// The WebSocket subprotocol that carries the secret: this prefix and the secret's hex text.
inline constexpr const char *kBulkProtocolPrefix = "quelt-bulk.";
// The one window whose top-level document is given the secret.
inline constexpr const char *kBulkWindow = "main";
// Bodies and answers from this size up take the bulk road; smaller ones stay on the binding
// road, whose round trip is shorter than a request's.
inline constexpr std::size_t kBulkThreshold = 256u << 10;

struct BulkLimits {
  std::size_t max_body = kMaxIpcBody;
  // Ids handed out and not yet used, per window and in all.
  std::size_t max_pending_per_window = 8;
  std::size_t max_pending = 32;
  // An id not used within this time is forgotten (its call never runs, its answer is dropped).
  std::chrono::milliseconds pending_life{std::chrono::seconds(60)};
  // A connection on which nothing arrives (or nothing can be sent) for this long is closed.
  std::chrono::milliseconds idle{std::chrono::seconds(30)};
  std::size_t max_connections = 16;
};

class BulkRoad {
 public:
  // Receives the body of a call, once, on a connection's thread.
  using BodySink = std::function<void(Bytes)>;

  // Binds 127.0.0.1 on a port of the system's choice and starts listening.
  static Result<std::shared_ptr<BulkRoad>> start(BulkLimits limits = {});
  ~BulkRoad();
  BulkRoad(const BulkRoad &) = delete;
  BulkRoad &operator=(const BulkRoad &) = delete;

  std::uint16_t port() const;
  // The secret as hex text (32 characters).
  const std::string &secret() const;

  // An id for the body of one call of `window` made by a document of `origin`, `length` bytes
  // long; `sink` gets the body when it has arrived whole. With `base64_text`, the bytes stand
  // for a Base64 text and may come on the socket in as many messages as the page likes, each
  // but the last of whole groups of three bytes. Fails when the body is too large or too many
  // ids are pending.
  Result<std::string> expect_body(const std::string &window, const std::string &origin,
                                  std::size_t length, BodySink sink, bool base64_text = false);
  // An id under which `text` (an answer's JSON text, or the content of a string answer) can be
  // taken once by a document of `origin`. Fails when too many ids are pending; `text` is taken
  // only when the offer succeeds (a refused answer goes on the binding road).
  Result<std::string> offer(const std::string &window, const std::string &origin,
                            std::string &&text);
  // The same for an answer that is the canonical Base64 text of `bytes`: the page's socket gets
  // the bytes; a request (GET /out) and withdraw get the text.
  Result<std::string> offer_bytes(const std::string &window, const std::string &origin,
                                  Bytes &&bytes);
  // Takes back the text offered under `id` to `window` when it has not been taken (the page
  // could not reach the listener and asks for the answer on the binding road instead).
  std::optional<std::string> withdraw(const std::string &window, const std::string &id);
  std::size_t pending() const;
  // The bodies that have arrived whole and the answers that were sent, on either road.
  std::size_t served() const;
  // For tests: the next body that arrives whole on a page's socket is not acknowledged; its
  // connection closes instead, after the body went to its call or (`deliver` false) before.
  void close_after_next_body(bool deliver);

  // Closes the listener and every connection, and waits for their threads.
  void stop();

  struct State;

 private:
  explicit BulkRoad(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quelt::framework::chromium
