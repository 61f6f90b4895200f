// NetSockets: the page's raw TCP connections, plain or TLS (from the start or after STARTTLS),
// keyed by socket id ("s1", "s2", ...). Registered at start-up and shared by the five socket
// commands; the connections themselves live on the event loop.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/async/mutex.hpp"
#include "base/async/poison_lock.hpp"
#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "net/byte_stream.hpp"
#include "net/records.hpp"
#include "net/tls_stream.hpp"

namespace quelt::net {

struct NetSocketsOptions {
  std::size_t max_sockets = 32;
  // The name lookup and every connection attempt together.
  std::chrono::milliseconds connect_limit{30000};
  // One TLS handshake, at connect or STARTTLS.
  std::chrono::milliseconds handshake_limit{30000};
  // How long close waits for a write in progress, and then for the orderly end of sending,
  // before it cuts the connection.
  std::chrono::milliseconds close_limit{10000};
  // The most bytes one read gives.
  std::size_t read_size = 65536;
};

// One open socket. The stream is shared by a read half (under `reader`) and a write half (under
// `writer`); an absent half cannot carry data any more ("connection closed").
struct NetSocket {
  std::string host;
  async::Mutex reader;
  std::shared_ptr<ByteStream> read_half;
  async::Mutex writer;
  std::shared_ptr<ByteStream> write_half;
  // The current stream, so that close can cut a connection whose writer is stuck.
  Guarded<std::weak_ptr<ByteStream>> current{LockRank::kNetSocketCurrent};
};

class NetSockets {
 public:
  explicit NetSockets(async::Runtime &rt = async::runtime(), NetSocketsOptions options = {});

  async::Runtime &runtime() { return *rt_; }
  const NetSocketsOptions &options() const { return options_; }

  // The TLS configuration, built at the first handshake; its build error for every handshake
  // after a failed build.
  Result<TlsContext> tls_context();

  // The socket under `id`, or "connection closed".
  Result<std::shared_ptr<NetSocket>> find(const std::string &id);
  Result<std::size_t> count();
  Status insert(const std::string &id, std::shared_ptr<NetSocket> socket);
  Result<std::shared_ptr<NetSocket>> remove(const std::string &id);
  std::uint64_t next_id() { return ++next_id_; }

  // For tests: the table lock as it is after a holder failed.
  void poison_table_for_test() { table_.poison_for_test(); }

 private:
  async::Runtime *rt_;
  NetSocketsOptions options_;
  std::once_flag tls_once_;
  std::optional<Result<TlsContext>> tls_;
  std::atomic<std::uint64_t> next_id_{0};
  async::PoisonMutex table_{LockRank::kNetSockets};
  std::unordered_map<std::string, std::shared_ptr<NetSocket>> sockets_;
};

// The bodies of the socket commands. Errors are the texts the page receives.
// net_socket_connect: {"id": "<id>"}.
asio::awaitable<Result<nlohmann::ordered_json>> socket_connect(std::shared_ptr<NetSockets> state,
                                                               ConnectRequest request);
// net_socket_read: the byte 1 and the data read (1 to 65,536 bytes), or the byte 0 at the end.
asio::awaitable<Result<Bytes>> socket_read(std::shared_ptr<NetSockets> state, std::string id);
// net_socket_write: `body` is a frame whose head holds the string "id"; its payload is sent.
asio::awaitable<Status> socket_write(std::shared_ptr<NetSockets> state, Bytes body);
asio::awaitable<Status> socket_starttls(std::shared_ptr<NetSockets> state, std::string id);
// net_socket_close: succeeds also for an id that is not open.
asio::awaitable<Status> socket_close(std::shared_ptr<NetSockets> state, std::string id);

}  // namespace quelt::net
