// The path watcher of a connection: a background task that logs each change of the path the
// connection sends on, and the connection's ever-direct flag (true once a direct path was
// used; it never goes back).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <memory>
#include <string>

#include "transport/connection.hpp"

namespace quelt::peer {

using EverDirect = std::shared_ptr<std::atomic<bool>>;

// Starts the watcher (label "outgoing" or "inbound") on `executor` and returns the flag, set
// already when the selected path is direct. The task ends with the connection's event stream.
asio::awaitable<EverDirect> watch_paths(transport::Connection connection, std::string label,
                                        asio::any_io_executor executor);

// "from" for the label "inbound", "to" for any other.
const char *direction_word(const std::string &label);

}  // namespace quelt::peer
