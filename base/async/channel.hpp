// A bounded channel of values between tasks: send() waits while the channel is full, recv()
// waits while it is empty. After close() sends fail and receivers drain what is left, then get
// nothing.
//
// A receiver is only woken; it takes its value itself after it resumes, so a receive that is
// cancelled or times out while it waits never takes a value. Use recv_for() for a receive with
// a time limit; a recv() raced with race() can lose a value when both sides finish at the same
// moment.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/wait_queue.hpp"

namespace quelt::async {

enum class SendStatus { Sent, Full, Closed, Cancelled };

template <class T>
class Channel {
 public:
  // `capacity` is at least 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  // Waits for room; Closed when the channel is (or becomes) closed, Cancelled when the wait
  // was cancelled or timed out.
  asio::awaitable<SendStatus> send(T value) { co_return co_await send_until(std::move(value), {}); }

  template <class Rep, class Period>
  asio::awaitable<SendStatus> send_for(T value, std::chrono::duration<Rep, Period> timeout) {
    co_return co_await send_until(std::move(value), std::chrono::steady_clock::now() + timeout);
  }

  SendStatus try_send(T value) {
    std::optional<detail::WaitQueue::Wake> wake;
    {
      auto queue = queue_.lock();
      if (queue->closed) return SendStatus::Closed;
      if (queue->items.size() >= capacity_) return SendStatus::Full;
      queue->items.push_back(std::move(value));
      wake = receivers_->pop();
    }
    if (wake) (*wake)(std::error_code());
    return SendStatus::Sent;
  }

  // The next value; nothing when the channel is closed and empty, or the wait was cancelled.
  asio::awaitable<std::optional<T>> recv() { co_return co_await recv_until({}); }

  // As recv(), but nothing after `timeout`.
  template <class Rep, class Period>
  asio::awaitable<std::optional<T>> recv_for(std::chrono::duration<Rep, Period> timeout) {
    co_return co_await recv_until(std::chrono::steady_clock::now() + timeout);
  }

  std::optional<T> try_recv() { return take(); }

  // Ends the channel: waiting senders get Closed, waiting receivers drain the rest and then
  // get nothing.
  void close() {
    std::vector<detail::WaitQueue::Wake> woken;
    {
      auto queue = queue_.lock();
      queue->closed = true;
      woken = receivers_->pop_all();
      auto senders = senders_->pop_all();
      woken.insert(woken.end(), senders.begin(), senders.end());
    }
    for (auto &w : woken) w(std::error_code());
  }

  bool closed() const { return queue_.lock()->closed; }
  std::size_t size() const { return queue_.lock()->items.size(); }

 private:
  asio::awaitable<SendStatus> send_until(T value, detail::WaitQueue::Deadline deadline) {
    for (;;) {
      std::error_code ec = co_await detail::wait_on(
          senders_, queue_,
          [&](const Queue &queue) { return queue.closed || queue.items.size() < capacity_; },
          deadline);
      if (ec) co_return SendStatus::Cancelled;
      std::optional<detail::WaitQueue::Wake> wake;
      {
        auto queue = queue_.lock();
        if (queue->closed) co_return SendStatus::Closed;
        if (queue->items.size() >= capacity_) continue;  // another sender took the room
        queue->items.push_back(std::move(value));
        wake = receivers_->pop();
      }
      if (wake) (*wake)(std::error_code());
      co_return SendStatus::Sent;
    }
  }

  asio::awaitable<std::optional<T>> recv_until(detail::WaitQueue::Deadline deadline) {
    for (;;) {
      std::error_code ec = co_await detail::wait_on(
          receivers_, queue_,
          [](const Queue &queue) { return queue.closed || !queue.items.empty(); }, deadline);
      if (ec) co_return std::nullopt;
      if (auto v = take()) co_return v;
      auto queue = queue_.lock();
      if (queue->closed && queue->items.empty()) co_return std::nullopt;
    }
  }

  // Takes the oldest value and wakes one waiting sender (and the next receiver when more
  // values wait).
  std::optional<T> take() {
    std::optional<T> out;
    std::optional<detail::WaitQueue::Wake> sender, receiver;
    {
      auto queue = queue_.lock();
      if (queue->items.empty()) return std::nullopt;
      out.emplace(std::move(queue->items.front()));
      queue->items.pop_front();
      sender = senders_->pop();
      if (!queue->items.empty()) receiver = receivers_->pop();
    }
    if (sender) (*sender)(std::error_code());
    if (receiver) (*receiver)(std::error_code());
    return out;
  }

  struct Queue {
    std::deque<T> items;
    bool closed = false;
  };

  const std::size_t capacity_;
  Guarded<Queue> queue_{LockRank::kAsyncState};
  std::shared_ptr<detail::WaitQueue> senders_ = std::make_shared<detail::WaitQueue>();
  std::shared_ptr<detail::WaitQueue> receivers_ = std::make_shared<detail::WaitQueue>();
};

}  // namespace quelt::async
