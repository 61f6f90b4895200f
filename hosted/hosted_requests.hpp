// HostedRequests: the hosted-app requests that wait for the main page's answer. Each request
// is entered under a new id (1, 2, 3, ... in the order of registration, never reused) with the
// responder of the road that brought it; whoever takes the entry out answers it: the page's
// answer, the 503 of a failed hand-over to the page, or the time-out's 504. The table lock is
// held only while one entry goes in or out, never while a responder runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "base/guarded.hpp"
#include "framework/scheme.hpp"

namespace quelt::hosted {

// How long the shell waits for the page's answer to one request.
inline constexpr std::chrono::milliseconds kHostedAnswerTimeout{30000};

class HostedRequests {
 public:
  explicit HostedRequests(std::chrono::milliseconds answer_timeout = kHostedAnswerTimeout)
      : answer_timeout_(answer_timeout) {}

  // Takes the next id and enters the responder under it.
  std::uint64_t add(framework::SchemeResponder responder);
  // Takes the entry with this id out; nothing when it is not pending.
  std::optional<framework::SchemeResponder> take(std::uint64_t id);

  std::chrono::milliseconds answer_timeout() const { return answer_timeout_; }
  // The last id given (0 before the first request).
  std::uint64_t last_id() const { return next_id_.load(); }
  std::size_t pending_count() const;

 private:
  const std::chrono::milliseconds answer_timeout_;
  std::atomic<std::uint64_t> next_id_{0};
  Guarded<std::unordered_map<std::uint64_t, framework::SchemeResponder>> pending_{
      LockRank::kHostedRequests};
};

// Answers the pending request `id` with `response`: true when it was pending; otherwise the
// response is dropped. The responder runs after the table lock is released.
bool complete_hosted_request(HostedRequests &requests, std::uint64_t id,
                             framework::SchemeResponse response);

}  // namespace quelt::hosted
