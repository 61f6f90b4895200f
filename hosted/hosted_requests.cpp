#include "hosted/hosted_requests.hpp"

#include <utility>

namespace quelt::hosted {

std::uint64_t HostedRequests::add(framework::SchemeResponder responder) {
  const std::uint64_t id = next_id_.fetch_add(1) + 1;
  std::lock_guard lock(mutex_);
  pending_.insert_or_assign(id, std::move(responder));
  return id;
}

std::optional<framework::SchemeResponder> HostedRequests::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  framework::SchemeResponder responder = std::move(it->second);
  pending_.erase(it);
  return responder;
}

std::size_t HostedRequests::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool complete_hosted_request(HostedRequests &requests, std::uint64_t id,
                             framework::SchemeResponse response) {
  auto responder = requests.take(id);
  if (!responder) return false;
  responder->respond(std::move(response));
  return true;
}

}  // namespace quelt::hosted
