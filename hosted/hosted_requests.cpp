/*
 * Keeps each waiting responder under its id until one caller takes it out, which lets the page's
 * answer and the time-out compete without both answering.
 */
#include "hosted/hosted_requests.hpp"

#include <utility>

namespace quelt::hosted {

std::uint64_t HostedRequests::add(framework::SchemeResponder responder) {
  // fetch_add returns the value before the addition, so the first id is 1 and last_id() matches
  // the newest one.
  const std::uint64_t id = next_id_.fetch_add(1) + 1;
  pending_.lock()->insert_or_assign(id, std::move(responder));
  return id;
}

std::optional<framework::SchemeResponder> HostedRequests::take(std::uint64_t id) {
  auto pending = pending_.lock();
  auto it = pending->find(id);
  if (it == pending->end()) return std::nullopt;
  framework::SchemeResponder responder = std::move(it->second);
  pending->erase(it);
  return responder;
}

std::size_t HostedRequests::pending_count() const {
  return pending_.lock()->size();
}

bool complete_hosted_request(HostedRequests &requests, std::uint64_t id,
                             framework::SchemeResponse response) {
  auto responder = requests.take(id);
  if (!responder) return false;
  responder->respond(std::move(response));
  return true;
}

}  // namespace quelt::hosted
