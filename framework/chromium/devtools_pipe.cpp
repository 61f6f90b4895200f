/*
 * Exchanges DevTools messages with the browser over two descriptors, each message being JSON ended
 * by a NUL byte. A sender registers its command under a fresh id and writes it on its own thread.
 * The reader thread splits the incoming bytes, matches replies to ids, expires overdue commands
 * and queues events for a second thread, which runs the handlers. That split lets a handler wait
 * for a reply while reading goes on. Whoever notices the end first runs shut, which fails the
 * waiting commands and queues the end marker, making on_closed the last handler call.
 */
#include "framework/chromium/devtools_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/guarded.hpp"
#include "base/json_parse.hpp"
#include "base/log.hpp"
#include "framework/chromium/devtools_wire.hpp"

namespace quelt::framework::chromium {
namespace {

constexpr const char *kTarget = "quelt_framework::chromium";
// A write that the browser does not take within this time means it has stopped reading.
constexpr std::chrono::seconds kWriteTimeout{30};
// How much of the start and end of a skipped message is kept to tell what it was.
constexpr std::size_t kSkippedKeep = 64u << 10;
constexpr int kPipeBufferSize = 1 << 20;

using Clock = std::chrono::steady_clock;

}  // namespace

// Shared by the pipe object and both threads. Its three locks are taken one after another, never
// nested, and no callback or handler runs while one is held.
struct DevToolsPipe::Impl {
  // The descriptor to the browser; held for the whole write of one message.
  Guarded<int> to_fd{LockRank::kDevToolsWrite, -1};
  // The reader uses this without a lock, so it is closed only in the destructor, once no thread
  // holds the state. Closing it earlier could leave the reader polling a number the system has
  // given to another file.
  int from_fd = -1;
  Handlers handlers;
  std::size_t max_message;

  std::atomic<bool> closed{false};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> received{0};

  // A command waiting for its reply. The entry is taken out of the map under the lock before its
  // callback runs, whether through a reply, the deadline or closing, so the callback runs at most
  // once.
  struct Pending {
    ReplyCallback callback;
    Clock::time_point deadline;
    std::string method;
  };
  struct Commands {
    std::map<std::int64_t, Pending> pending;
    std::int64_t next_id = 0;
    std::string close_reason;
  };
  // No reply callback runs under it.
  Guarded<Commands> commands{LockRank::kDevToolsCommands};

  // Event queue: an event, a skipped message, or (neither) the end marker (run on_closed,
  // then stop).
  struct QueueItem {
    std::optional<DevToolsEvent> event;
    std::shared_ptr<SkippedMessage> skipped;
  };
  struct Queue {
    std::deque<QueueItem> items;
    bool end_queued = false;
  };
  Guarded<Queue> queue{LockRank::kDevToolsQueue};
  std::condition_variable queue_cv;

  std::thread reader;
  std::thread event_thread;

  ~Impl() {
    if (from_fd >= 0) ::close(from_fd);
    if (const int fd = *to_fd.lock(); fd >= 0) ::close(fd);
  }

  // The threads keep the state alive, so a pipe destroyed from its own event thread is safe.
  static void start(const std::shared_ptr<Impl> &self) {
    // The event thread is stored before the reader starts, and nothing is queued before that, so a
    // handler that asks on_event_thread finds the thread id in place.
    self->event_thread = std::thread([self] { self->event_loop(); });
    self->reader = std::thread([self] { self->read_loop(); });
  }

  // --- closing

  // Marks the pipe closed, fails every pending command and queues the end marker. Runs once.
  void shut(const std::string &reason) {
    // The flag is set before the commands lock is taken, and send tests it under that lock. A
    // command is therefore either registered in time to be swapped out below or refused by send;
    // none is left waiting.
    if (closed.exchange(true)) return;
    std::map<std::int64_t, Pending> failed;
    {
      auto held = commands.lock();
      held->close_reason = reason;
      failed.swap(held->pending);
    }
    close_to_browser(to_fd.lock());
    // These callbacks run on whichever thread called shut. Both locks are free again, so a
    // callback may send another command, which is refused at once.
    for (auto &[id, p] : failed)
      if (p.callback) p.callback(make_error("DevTools connection closed: " + reason));
    // The marker goes behind the events already queued, so those still reach their handler before
    // on_closed.
    auto held = queue.lock();
    if (!held->end_queued) {
      held->end_queued = true;
      held->items.emplace_back(QueueItem{});
      queue_cv.notify_all();
    }
  }

  // Taking the lock as a parameter makes closing wait for a message that is being written. The -1
  // then keeps later writes away from a descriptor number that may have been reused.
  static void close_to_browser(Guarded<int>::Locked fd) {
    if (*fd >= 0) ::close(*fd), *fd = -1;
  }

  // --- writing

  Status write_all(const std::string &data) {
    auto held = to_fd.lock();
    const int fd = *held;
    if (fd < 0) return make_error("DevTools connection closed");
    // One deadline covers the whole message, not each write. It is looked at only when the pipe is
    // full, so a browser that keeps reading is not cut off.
    const auto deadline = Clock::now() + kWriteTimeout;
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Part of the message may already be in the pipe, and a following message would run into
        // it. The caller therefore shuts the connection on an error instead of trying again.
        if (left.count() <= 0) return make_error("the browser stopped reading its pipe");
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
        continue;
      }
      return make_error(std::string("writing to the browser failed: ") + std::strerror(errno));
    }
    sent += data.size();
    return {};
  }

  void send(std::string_view method, std::string params_text, std::string_view session_id,
            ReplyCallback on_reply, std::chrono::milliseconds timeout) {
    // The callback may run on the calling thread before send returns (closed, too large or failed
    // write), otherwise on the reader thread or on another thread that shuts the pipe. A caller
    // must not hold a lock that its callback needs.
    std::int64_t id = 0;
    std::optional<std::string> closed_reason;
    {
      auto held = commands.lock();
      if (closed) {
        closed_reason = held->close_reason;
      } else {
        id = ++held->next_id;
        // Registered before the write, since the reply can arrive before write_all returns. The
        // timeout starts here and so includes the time spent waiting to write. Two threads may
        // write their ids in the opposite order, which is harmless because replies are matched by
        // id.
        held->pending.emplace(
            id, Pending{std::move(on_reply), Clock::now() + timeout, std::string(method)});
      }
    }
    if (closed_reason) {
      if (on_reply) on_reply(make_error("DevTools connection closed: " + *closed_reason));
      return;
    }
    std::string data;
    data.reserve(params_text.size() + method.size() + session_id.size() + 64);
    data += "{\"id\":";
    data += std::to_string(id);
    data += ",\"method\":";
    append_json_string(data, method);
    data += ",\"params\":";
    data += params_text;
    // Frees the parameters, now copied into data, so that a large body is not held twice during
    // the write.
    params_text = std::string();
    if (!session_id.empty()) {
      data += ",\"sessionId\":";
      append_json_string(data, session_id);
    }
    data += '}';
    // Tested before the NUL is added, so a message with its NUL is at most kMaxOutgoingMessage
    // bytes. Nothing has been written yet, so only this command fails and the connection stays
    // usable.
    if (data.size() >= kMaxOutgoingMessage) {
      complete(id, make_error("DevTools command " + std::string(method) + " too large (" +
                              std::to_string(data.size()) + " bytes)"));
      return;
    }
    data.push_back('\0');
    // The command is still registered at this point, so shut also answers its own callback.
    if (Status written = write_all(data); !written) shut(written.error());
  }

  void send(std::string_view method, const nlohmann::json &params, std::string_view session_id,
            ReplyCallback on_reply, std::chrono::milliseconds timeout) {
    std::string text;
    try {
      // Invalid UTF-8 in a string is replaced instead of making dump throw, so odd text from a
      // page does not lose the command.
      text = params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception &e) {
      if (on_reply)
        on_reply(make_error(std::string("DevTools command not encodable: ") + e.what()));
      return;
    }
    send(method, std::move(text), session_id, std::move(on_reply), timeout);
  }

  void complete(std::int64_t id, DevToolsReply reply) {
    ReplyCallback callback;
    {
      auto held = commands.lock();
      auto it = held->pending.find(id);
      // A reply that comes after the deadline finds no entry and is dropped.
      if (it == held->pending.end()) return;
      callback = std::move(it->second.callback);
      held->pending.erase(it);
    }
    if (callback) callback(std::move(reply));
  }

  // --- reading

  void expire_pending() {
    // Expired callbacks are collected first and run after the lock is released, because a callback
    // may send again and take the same lock.
    std::vector<std::pair<ReplyCallback, std::string>> expired;
    const auto now = Clock::now();
    {
      auto held = commands.lock();
      for (auto it = held->pending.begin(); it != held->pending.end();) {
        if (it->second.deadline <= now) {
          expired.emplace_back(std::move(it->second.callback), it->second.method);
          it = held->pending.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto &[callback, method] : expired)
      if (callback) callback(make_error("DevTools command " + method + " timed out"));
  }

  int poll_timeout_ms() {
    auto held = commands.lock();
    // The upper bound on one sleep. A command sent while the reader sleeps does not wake it, so
    // its deadline is noticed up to about 200 ms late; the stopping flag is seen within the same
    // time.
    auto wait = std::chrono::milliseconds(200);
    const auto now = Clock::now();
    for (auto &[id, p] : held->pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now);
      if (left < wait) wait = left;
    }
    // Rounding down would wake the reader just before the deadline: 50.7 ms left becomes 50, and
    // the added 1 makes it 51. An overdue command gives 1.
    return static_cast<int>(std::max<std::int64_t>(wait.count(), 0)) + 1;
  }

  void dispatch(std::string_view text) {
    // Read with the depth limit of outside JSON (the messages carry what pages hand the browser).
    nlohmann::json message = parse_message(text);
    if (message.is_discarded() || !message.is_object()) {
      QLOG_WARN(kTarget, "unreadable DevTools message ({} bytes)", text.size());
      return;
    }
    auto id = message.find("id");
    // A message with an integer id is a reply and never becomes an event, even when nobody waits
    // for that id any more.
    if (id != message.end() && id->is_number_integer()) {
      if (auto error = message.find("error"); error != message.end()) {
        // {"error":{"message":"No target"}} gives the text No target; an error of another shape is
        // passed on as its JSON text.
        std::string text =
            error->is_object() && error->contains("message") && (*error)["message"].is_string()
                ? (*error)["message"].get<std::string>()
                : error->dump();
        complete(id->get<std::int64_t>(), make_error(text));
      } else {
        auto result = message.find("result");
        complete(id->get<std::int64_t>(),
                 result != message.end() ? std::move(*result) : nlohmann::json::object());
      }
      return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    DevToolsEvent event;
    event.method = method->get<std::string>();
    if (auto params = message.find("params"); params != message.end())
      event.params = std::move(*params);
    else
      event.params = nlohmann::json::object();
    if (auto sid = message.find("sessionId"); sid != message.end() && sid->is_string())
      event.session_id = sid->get<std::string>();
    queue_event(std::move(event));
  }

  void queue_event(DevToolsEvent event) {
    queue.lock()->items.emplace_back(QueueItem{std::move(event), nullptr});
    queue_cv.notify_one();
  }

  // Reports a skipped message from its first and last bytes, so that whoever waits on it (a
  // paused request) can be answered. It travels in the event queue, in order.
  void report_skipped(std::string_view head, std::string_view tail, std::size_t size) {
    // The method and request id are searched for in the head and the session id in the tail, so
    // the body between them need not be kept. No command id is read: a command whose reply was
    // skipped ends at its deadline.
    auto skipped = std::make_shared<SkippedMessage>(
        SkippedMessage{raw_string_field(head, "method"), raw_string_field(head, "requestId"),
                       raw_string_field(tail, "sessionId"), size});
    queue.lock()->items.emplace_back(QueueItem{std::nullopt, std::move(skipped)});
    queue_cv.notify_one();
  }

  void read_loop() {
    std::string buffer;
    // How far the buffer has been searched for a NUL. Without it, a message arriving in many
    // chunks would be searched from its start after every read.
    std::size_t scanned = 0;
    bool discarding = false;  // inside a message that broke the size limit
    std::string skipped_head, skipped_tail;
    std::size_t skipped_size = 0;
    std::vector<char> chunk(1 << 20);
    std::string reason = "the browser closed its pipe";
    while (!stopping) {
      pollfd p{from_fd, POLLIN, 0};
      int ready = ::poll(&p, 1, poll_timeout_ms());
      // Done after every poll, also when data keeps coming, so a busy stream of events cannot hold
      // back the timeouts.
      expire_pending();
      if (ready < 0 && errno != EINTR) {
        reason = std::string("polling the browser pipe failed: ") + std::strerror(errno);
        break;
      }
      if (ready <= 0) continue;
      ssize_t n = ::read(from_fd, chunk.data(), chunk.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read of 0 bytes is the end of the stream and keeps the default reason; a negative result
      // replaces it with the system's error.
      if (n <= 0) {
        if (n < 0) reason = std::string("reading the browser pipe failed: ") + std::strerror(errno);
        break;
      }
      received += static_cast<std::uint64_t>(n);
      std::string_view data(chunk.data(), static_cast<std::size_t>(n));
      if (discarding) {
        // Without a NUL the whole chunk belongs to the skipped message, as substr takes everything
        // up to npos. With one, the bytes after it start the next message and go on to the normal
        // path.
        auto nul = data.find('\0');
        const std::string_view part = data.substr(0, nul);
        skipped_size += part.size();
        skipped_tail.append(part);
        // Keeps a sliding window of the last bytes: a full tail of 65536 plus a part of 1000 drops
        // the oldest 1000.
        if (skipped_tail.size() > kSkippedKeep)
          skipped_tail.erase(0, skipped_tail.size() - kSkippedKeep);
        if (nul == std::string_view::npos) continue;
        report_skipped(skipped_head, skipped_tail, skipped_size);
        data.remove_prefix(nul + 1);
        discarding = false;
      }
      buffer.append(data);
      std::size_t start = 0;
      for (;;) {
        auto nul = buffer.find('\0', scanned);
        if (nul == std::string::npos) break;
        const std::string_view message = std::string_view(buffer).substr(start, nul - start);
        // The limit is needed here too, because the end of a message can arrive in the read that
        // takes it over. With a limit of 1000, 990 bytes stay buffered, and 20 more followed by a
        // NUL make a message of 1010.
        if (message.size() <= max_message) {
          dispatch(message);
        } else {
          QLOG_WARN(kTarget, "skipped a DevTools message larger than {} bytes", max_message);
          report_skipped(message.substr(0, kSkippedKeep),
                         message.substr(message.size() - std::min(message.size(), kSkippedKeep)),
                         message.size());
        }
        start = scanned = nul + 1;
      }
      // Removes the finished messages in one go after the loop; the views handed to dispatch point
      // into the buffer and must not outlive it.
      buffer.erase(0, start);
      scanned = buffer.size();
      // What remains is one unfinished message already over the limit. Dropping it now bounds the
      // memory to about the limit plus one chunk, however long the message becomes.
      if (buffer.size() > max_message) {
        // A page can make the browser report a huge request body: that message is skipped
        // and reported, the connection goes on.
        QLOG_WARN(kTarget, "skipped a DevTools message larger than {} bytes", max_message);
        skipped_head = buffer.substr(0, kSkippedKeep);
        skipped_tail = buffer.substr(buffer.size() - std::min(buffer.size(), kSkippedKeep));
        skipped_size = buffer.size();
        buffer.clear();
        scanned = 0;
        discarding = true;
      }
    }
    if (stopping) reason = "closed by the shell";
    shut(reason);
  }

  void event_loop() {
    for (;;) {
      QueueItem item;
      {
        auto held = queue.lock();
        // The lock is given up while waiting and again before the handler runs, so the reader can
        // go on queuing during a slow handler.
        held.wait(queue_cv, [](const Queue &q) { return !q.items.empty(); });
        item = std::move(held->items.front());
        held->items.pop_front();
      }
      if (item.skipped) {
        if (handlers.on_skipped) handlers.on_skipped(*item.skipped);
        continue;
      }
      // An item with neither an event nor a skipped message is the end marker.
      if (!item.event) break;
      if (handlers.on_event) handlers.on_event(std::move(*item.event));
    }
    const std::string reason = commands.lock()->close_reason;
    if (handlers.on_closed) handlers.on_closed(reason);
  }
};

DevToolsPipe::DevToolsPipe(int to_browser_fd, int from_browser_fd, Handlers handlers,
                           std::size_t max_message)
    : impl_(std::make_shared<Impl>()) {
  *impl_->to_fd.lock() = to_browser_fd;
  impl_->from_fd = from_browser_fd;
  impl_->handlers = std::move(handlers);
  impl_->max_message = max_message;
  ::fcntl(to_browser_fd, F_SETFL, ::fcntl(to_browser_fd, F_GETFL) | O_NONBLOCK);
  // Larger pipe buffers let a message of megabytes pass in a few reads and writes instead of
  // one per 64 KiB page run (a refusal keeps the default size).
  ::fcntl(to_browser_fd, F_SETPIPE_SZ, kPipeBufferSize);
  ::fcntl(from_browser_fd, F_SETPIPE_SZ, kPipeBufferSize);
  // Last, because the threads use the descriptors, handlers and limit without further checks.
  Impl::start(impl_);
}

DevToolsPipe::~DevToolsPipe() {
  // The reader sees the flag when its current poll ends, so joining takes a short moment, or
  // longer while a reply callback is running.
  impl_->stopping = true;
  if (impl_->reader.joinable()) {
    if (impl_->reader.get_id() == std::this_thread::get_id())
      impl_->reader.detach();  // destroyed from a reply callback: the loop ends by itself
    else
      impl_->reader.join();
  }
  // Does nothing when the joined reader has already shut the pipe. It matters when the reader was
  // detached: the event thread joined below needs the end marker to finish.
  impl_->shut("closed by the shell");
  if (impl_->event_thread.joinable()) {
    if (impl_->event_thread.get_id() == std::this_thread::get_id())
      impl_->event_thread.detach();  // destroyed from a handler: let the loop end by itself
    else
      impl_->event_thread.join();
  }
}

void DevToolsPipe::send(std::string_view method, nlohmann::json params, std::string_view session_id,
                        ReplyCallback on_reply, std::chrono::milliseconds timeout) {
  impl_->send(method, params, session_id, std::move(on_reply), timeout);
}

// The text is placed in the message unchanged, so it must already be valid JSON and hold no NUL
// byte, which would end the message early.
void DevToolsPipe::send_text(std::string_view method, std::string params_text,
                             std::string_view session_id, ReplyCallback on_reply,
                             std::chrono::milliseconds timeout) {
  impl_->send(method, std::move(params_text), session_id, std::move(on_reply), timeout);
}

// Must not be called from a reply callback on the reader thread: it would wait for a reply that
// only the blocked thread can read. Event handlers may call it.
DevToolsReply DevToolsPipe::call(std::string_view method, nlohmann::json params,
                                 std::string_view session_id, std::chrono::milliseconds timeout) {
  // Shared with the callback, because the waiting thread can return while the reader is still
  // inside set_value.
  auto promise = std::make_shared<std::promise<DevToolsReply>>();
  auto future = promise->get_future();
  impl_->send(
      method, params, session_id,
      [promise](DevToolsReply reply) { promise->set_value(std::move(reply)); }, timeout);
  return future.get();  // the reader thread answers every command by its deadline
}

void DevToolsPipe::close() {
  // Closes only the direction to the browser, which then sees the end of its input. The reader
  // goes on until the browser closes its side, so replies and events still on their way are
  // delivered.
  Impl::close_to_browser(impl_->to_fd.lock());
}

// Still false right after close(); it turns true once shut runs, at the browser's end of stream or
// on a failed write.
bool DevToolsPipe::is_closed() const {
  return impl_->closed;
}
bool DevToolsPipe::on_event_thread() const {
  return std::this_thread::get_id() == impl_->event_thread.get_id();
}
// Counts messages written whole, with their NUL bytes.
std::uint64_t DevToolsPipe::bytes_sent() const {
  return impl_->sent;
}
// Counts raw bytes as read, including those of skipped messages.
std::uint64_t DevToolsPipe::bytes_received() const {
  return impl_->received;
}

}  // namespace quelt::framework::chromium
