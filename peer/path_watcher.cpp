/*
 * Tracks whether a connection has used a direct path, and logs its path changes. `watch_paths`
 * sets the flag from the current snapshot, then hands it to a detached task that reads path events
 * until their stream ends. The caller and the task share the flag, so either may finish first.
 */
#include "peer/path_watcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "peer/constants.hpp"
#include "peer/path_text.hpp"

namespace quelt::peer {

namespace {

// The parameters are taken by value because the task runs on after `watch_paths` has returned.
asio::awaitable<void> log_path_changes(transport::EventStream<transport::PathEvent> events,
                                       EverDirect flag, std::string label,
                                       transport::EndpointId remote) {
  for (;;) {
    auto event = co_await events.next();
    if (!event) co_return;
    // Only true is ever stored, so a later move to a relay leaves the flag set.
    if (event->path.kind == transport::PathKind::Direct) flag->store(true);
    QLOG_INFO(kLogTarget, "iroh: {} connection {} {} now via {}", label, direction_word(label),
              remote.short_text(), path_label(event->path));
  }
}

}  // namespace

const char *direction_word(const std::string &label) {
  return label == "inbound" ? "from" : "to";
}

asio::awaitable<EverDirect> watch_paths(transport::Connection connection, std::string label,
                                        asio::any_io_executor executor) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto snapshot = co_await connection.paths();
  if (const auto *p = selected_path(snapshot); p && p->kind == transport::PathKind::Direct)
    flag->store(true);
  auto events = co_await connection.path_events();
  asio::co_spawn(
      executor, log_path_changes(std::move(events), flag, std::move(label), connection.remote_id()),
      asio::detached);
  co_return flag;
}

}  // namespace quelt::peer
