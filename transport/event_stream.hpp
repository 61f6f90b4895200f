// A stream of events that a producer on a runner feeds and a consumer awaits from any
// executor. Bounded: when the consumer falls behind by more than the capacity, the newest
// events are dropped. The stream ends (next() gives nullopt) when the producer closes it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <vector>

namespace quelt::transport {

// The executor every event channel is made with: that of a context that lives as long as the
// process. A channel's service belongs to its executor's context, and a consumer may hold its
// stream after the producer's runner (and its context) is gone. Completions run on the
// awaiting coroutine's executor; this context never runs anything.
inline asio::any_io_executor event_channel_executor() {
  static asio::io_context *const context = new asio::io_context(1);
  return context->get_executor();
}

template <class T>
class EventStream {
 public:
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

  EventStream() = default;
  explicit EventStream(std::shared_ptr<Channel> ch) : ch_(std::move(ch)) {}

  // The next event, or nullopt once the stream has ended.
  asio::awaitable<std::optional<T>> next() {
    if (!ch_) co_return std::nullopt;
    asio::error_code ec;
    T value = co_await ch_->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(value));
  }
  bool valid() const { return ch_ != nullptr; }

 private:
  std::shared_ptr<Channel> ch_;
};

// Producer side: keeps the channels of every subscriber.
template <class T>
class EventSource {
 public:
  using Channel = typename EventStream<T>::Channel;

  // `initial` events are queued first (they count against the capacity).
  EventStream<T> subscribe(const asio::any_io_executor & /*producer*/, size_t capacity = 64,
                           const std::vector<T> &initial = {}) {
    auto ch = std::make_shared<Channel>(event_channel_executor(), capacity);
    for (const auto &e : initial) ch->try_send(asio::error_code{}, e);
    if (closed_)
      ch->close();
    else
      subs_.push_back(ch);
    return EventStream<T>(ch);
  }
  void emit(const T &event) {
    for (auto &ch : subs_) ch->try_send(asio::error_code{}, event);
  }
  void close() {
    closed_ = true;
    for (auto &ch : subs_) ch->close();
    subs_.clear();
  }
  bool closed() const { return closed_; }

 private:
  std::vector<std::shared_ptr<Channel>> subs_;
  bool closed_ = false;
};

}  // namespace quelt::transport
