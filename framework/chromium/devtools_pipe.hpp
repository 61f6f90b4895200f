// The DevTools protocol over the browser's debugging pipe: JSON messages separated by NUL
// bytes, the browser reading on its descriptor 3 and writing on its descriptor 4.
//
// A reader thread splits and parses the incoming messages. Replies complete their command
// (on the reader thread, so reply callbacks must be short and must not wait); events are
// queued and delivered one after another, in arrival order, on a separate event thread, which
// may therefore wait for replies with `call`. Every command has a deadline. When the pipe ends
// (the browser exited or crashed, or a message broke the limits) every pending command fails,
// the queued events are delivered and `on_closed` runs once with the reason. A message larger
// than the limit is skipped with a warning and reported to `on_skipped`, in event order. A
// command larger than the browser's own limit is never written: it fails at once (the browser
// would drop the whole connection).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::framework::chromium {

struct DevToolsEvent {
  std::string method;
  nlohmann::json params;
  std::string session_id;  // empty for the browser session
};

using DevToolsReply = Result<nlohmann::json>;
using ReplyCallback = std::function<void(DevToolsReply)>;

inline constexpr std::chrono::milliseconds kDefaultCommandTimeout{30000};
// Largest single message accepted from the browser (a 32 MiB body in Base64 fits well); a
// larger one is skipped.
inline constexpr std::size_t kMaxDevToolsMessage = 128u << 20;
// Largest command written to the browser; the browser closes the connection on a message of
// 100 MiB or more.
inline constexpr std::size_t kMaxOutgoingMessage = 64u << 20;
// What is known of a message that broke the size limit, read from its first and last bytes:
// its method, its params' requestId (when it had one) and its session.
struct SkippedMessage {
  std::string method;
  std::string request_id;
  std::string session_id;
  std::size_t size = 0;
};

class DevToolsPipe {
 public:
  struct Handlers {
    std::function<void(DevToolsEvent)> on_event;
    std::function<void(const std::string &reason)> on_closed;
    std::function<void(const SkippedMessage &)> on_skipped;
  };

  // Takes ownership of both descriptors and starts the reader and event threads.
  DevToolsPipe(int to_browser_fd, int from_browser_fd, Handlers handlers,
               std::size_t max_message = kMaxDevToolsMessage);
  // Closes the pipe and joins both threads. Must not run on the event thread.
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe &) = delete;
  DevToolsPipe &operator=(const DevToolsPipe &) = delete;

  // Sends a command. `on_reply` gets the result object, the browser's error as an error text,
  // or a time-out or closed-pipe error; it may be empty when the caller does not care.
  void send(std::string_view method, nlohmann::json params, std::string_view session_id,
            ReplyCallback on_reply, std::chrono::milliseconds timeout = kDefaultCommandTimeout);
  // The same with the params already written as a JSON object text (large bodies).
  void send_text(std::string_view method, std::string params_text, std::string_view session_id,
                 ReplyCallback on_reply,
                 std::chrono::milliseconds timeout = kDefaultCommandTimeout);
  // Sends a command and waits for its reply. Must not run on the reader thread (reply
  // callbacks); on the event thread it is fine.
  DevToolsReply call(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                     std::string_view session_id = {},
                     std::chrono::milliseconds timeout = kDefaultCommandTimeout);

  // Closes our end of the pipe: the browser sees end-of-file and exits.
  void close();
  bool is_closed() const;
  // True on the thread that delivers events.
  bool on_event_thread() const;

  // Bytes moved so far (for the benchmark).
  std::uint64_t bytes_sent() const;
  std::uint64_t bytes_received() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quelt::framework::chromium
