#include "agent/server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "agent/dispatcher.hpp"
#include "agent/memory_budget.hpp"
#include "agent/peer.hpp"
#include "agent/rpc_line.hpp"
#include "agent/sessions.hpp"
#include "base/async/race.hpp"
#include "base/async/runtime.hpp"
#include "base/log.hpp"
#include "base/utf8_valid.hpp"
#include "base/white_space.hpp"
#include "platform/process_info.hpp"

namespace quelt::agent {

namespace {

constexpr const char *kTarget = "quelt_desktop_lib::agent::server";
using Socket = asio::local::stream_protocol::socket;
using asio::use_awaitable;
using asio::experimental::as_tuple;

// Whether a socket file at `path` is served by a running process.
bool socket_in_use(const std::filesystem::path &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool in_use = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return in_use;
}

struct Connection {
  explicit Connection(Socket s) : socket(std::move(s)) {}
  Socket socket;
};

asio::awaitable<void> write_agent_lines(std::shared_ptr<Connection> conn,
                                        std::shared_ptr<ReplyQueue> queue,
                                        std::shared_ptr<ConnectionMemory> memory) {
  for (;;) {
    auto line = co_await queue->recv();
    if (!line) break;
    const size_t cost = line->size() + kQueuedLineOverhead;
    line->push_back('\n');
    auto [ec, n] =
        co_await asio::async_write(conn->socket, asio::buffer(*line), as_tuple(use_awaitable));
    memory->give_back(cost);
    if (ec || n == 0) {
      queue->close();
      break;
    }
  }
}

// Answers larger than this are queued only when they fit the connection's budget; smaller ones
// always are (at most one per request in flight).
constexpr size_t kAlwaysQueued = 64u << 10;

// The -32000 refusal of something over a memory budget.
std::string over_budget_line(RpcId id, const std::string &what, size_t bytes,
                             const ConnectionMemory &memory) {
  return reply_text(jsonrpc_error(std::move(id), -32000,
                                  what + " (about " + mib_text(bytes) +
                                      ") is over the memory budget of an agent connection (" +
                                      mib_text(memory.limit()) + ")"));
}

// Runs one request in a task of its own; `held` (the message's bytes) and the in-flight count
// (for a request that may wait) are given back when its answer is queued.
void handle_agent_request(std::shared_ptr<Bridge> bridge, std::uint64_t session, RpcLine message,
                          ReplySender reply, std::shared_ptr<ConnectionMemory> memory,
                          HeldBytes held, std::shared_ptr<std::atomic<size_t>> in_flight) {
  bridge->runtime().spawn([bridge, session, message = std::move(message), reply = std::move(reply),
                           memory, held = std::move(held),
                           in_flight]() mutable -> asio::awaitable<void> {
    auto answer = co_await dispatch_mcp_request(bridge, session, std::move(message));
    held.reset();
    if (answer) {
      std::string text = reply_text(*answer);
      if (text.size() > kAlwaysQueued && !memory->fits(text.size() + kQueuedLineOverhead))
        text = over_budget_line(std::move(answer->id), "The answer", text.size(), *memory);
      reply.send(std::move(text));
    }
    if (in_flight) in_flight->fetch_sub(1);
  });
}

// Takes `n` bytes of the connection's budget, waiting while it (or the budget of all
// connections) is full; false when the connection was closed meanwhile.
asio::awaitable<bool> take_memory(ConnectionMemory &memory, size_t n, const Closer &closer) {
  for (;;) {
    auto seen = memory.all().released().get().version;
    if (memory.try_take(n)) co_return true;
    // The closer is looked at every 200 ms.
    if (closer.closed()) co_return false;
    (void)co_await memory.all().released().changed_for(seen, std::chrono::milliseconds(200));
  }
}

asio::awaitable<void> serve_agent_connection(std::shared_ptr<Bridge> bridge,
                                             std::shared_ptr<Connection> conn,
                                             std::filesystem::path program_folder,
                                             std::shared_ptr<ByteBudget> all_memory) {
  const auto &timings = bridge->timings();
  auto creds = platform::socket_peer_credentials(conn->socket.native_handle());
  if (!creds.ok() || creds->pid <= 0) {
    QLOG_WARN(kTarget, "agent bridge: refused a connection without a peer process id");
    co_return;
  }
  if (creds->uid != ::geteuid()) {
    QLOG_WARN(kTarget, "agent bridge: refused connection: a program of another user (uid {})",
              creds->uid);
    co_return;
  }
  // Identification, on the blocking pool and within a time limit. (Tasks and waits are made in
  // statements of their own: no temporary with a destructor lives across a co_await.)
  pid_t pid = creds->pid;
  auto identify = [pid, program_folder] { return identify_client(pid, program_folder); };
  auto identify_task = bridge->runtime().spawn_blocking(std::move(identify));
  auto identify_wait =
      async::with_timeout(identify_task.join(), timings.identify_limit, "the program check");
  auto checked = co_await std::move(identify_wait);
  if (!checked.ok() || !checked->ok()) {
    QLOG_WARN(kTarget, "agent bridge: peer check failed: {}",
              checked.ok() ? checked->error() : checked.error());
    co_return;
  }
  if (!checked->value().ok()) {
    QLOG_WARN(kTarget, "agent bridge: refused connection: {}", checked->value().error());
    co_return;
  }
  ClientIdentity client = std::move(checked->value()).value();
  // The stand-in signer: the program file's hash (once per file for the run), or none when it
  // takes too long. The cache is shared with the hashing task, which may outlive the wait.
  auto hash = [signers = bridge->signers(), path = client.path] { return signers->signer(path); };
  auto hash_task = bridge->runtime().spawn_blocking(std::move(hash));
  auto hash_wait = async::with_timeout(hash_task.join(), timings.signer_limit, "the signer check");
  auto signer = co_await std::move(hash_wait);
  if (signer.ok() && signer->ok()) {
    client.signer = signer->value();
  } else if (!signer.ok()) {
    QLOG_WARN(kTarget,
              "agent bridge: hashing the program file {} took longer than {} s; the client is "
              "shown without a signer",
              client.path.string(), timings.signer_limit.count() / 1000);
  }

  const auto &limits = bridge->limits();
  auto memory = std::make_shared<ConnectionMemory>(limits.connection_memory, all_memory);
  // The queue's length is bounded by the budget: its lines are taken from it.
  auto queue = std::make_shared<ReplyQueue>(std::numeric_limits<size_t>::max());
  ReplySender sender(queue, memory);
  auto opened = connect_session(*bridge, std::move(client), sender);
  auto executor = co_await asio::this_coro::executor;
  auto writer = async::spawn_on(
      executor, [conn, queue, memory] { return write_agent_lines(conn, queue, memory); });

  auto in_flight = std::make_shared<std::atomic<size_t>>(0);
  const size_t max_line = limits.max_line_bytes;
  std::string line;
  HeldBytes line_bytes;  // the line buffer's capacity
  bool skipping = false;
  std::vector<char> chunk(8192);
  bool open = true;

  // Grows the line buffer to hold `more` bytes, its capacity taken from the budget first.
  auto make_room = [&](size_t more) -> asio::awaitable<bool> {
    size_t needed = line.size() + more;
    if (needed <= line.capacity()) co_return true;
    size_t capacity = std::min(std::max(needed, 2 * line.capacity()), max_line);
    // While the buffer moves, the old and the new one are both held.
    if (!co_await take_memory(*memory, capacity, *opened.closer)) co_return false;
    line_bytes = HeldBytes(memory, capacity);
    line.reserve(capacity);
    co_return true;
  };

  // Handles one complete line; false when the connection is to end.
  auto handle_line = [&](std::string &text) -> asio::awaitable<bool> {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!is_valid_utf8(text)) co_return false;
    if (is_blank_text(text)) co_return true;
    LineCost cost = line_cost(text);
    if (!memory->could_fit(cost.reading, line_bytes.size())) {
      sender.send(over_budget_line(RpcId{}, "Request refused: reading it", cost.reading, *memory));
      co_return true;
    }
    if (!co_await take_memory(*memory, cost.reading, *opened.closer)) co_return false;
    HeldBytes reading(memory, cost.reading);
    auto parsed = parse_rpc_line(text);
    if (!parsed.ok()) {
      sender.send(parse_error_line("Parse error"));
      co_return true;
    }
    MessageKind kind = message_kind(parsed->value);
    if (kind == MessageKind::Ignored) co_return true;
    std::shared_ptr<std::atomic<size_t>> counted;
    if (kind == MessageKind::Held) {
      if (in_flight->load() >= limits.max_requests_in_flight) {
        RpcId id = parsed->id_text ? RpcId{nullptr, *parsed->id_text} : RpcId{};
        sender.send(reply_text(jsonrpc_error(std::move(id), -32000,
                                             "Too many requests in flight (at most " +
                                                 std::to_string(limits.max_requests_in_flight) +
                                                 " per connection)")));
        co_return true;
      }
      in_flight->fetch_add(1);
      counted = in_flight;
    }
    // The message keeps what it holds once read; the rest of the reading cost goes back.
    memory->take_anyway(cost.held);
    HeldBytes held(memory, cost.held);
    reading.reset();
    handle_agent_request(bridge, opened.id, std::move(parsed).value(), sender, memory,
                         std::move(held), std::move(counted));
    co_return true;
  };

  while (open && !opened.closer->closed()) {
    auto got = co_await async::race(
        conn->socket.async_read_some(asio::buffer(chunk), as_tuple(use_awaitable)),
        opened.closer->recv());
    if (got.index() == 1) break;
    auto [ec, n] = std::get<0>(got);
    if (ec || n == 0) {
      if (!skipping && !line.empty()) co_await handle_line(line);
      break;
    }
    std::string_view data(chunk.data(), n);
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view part = data.substr(0, nl);
      if (!skipping) {
        if (line.size() + part.size() > max_line) {
          sender.send(parse_error_line("Parse error: line longer than " + std::to_string(max_line) +
                                       " bytes"));
          line.clear();  // the buffer keeps its size (at most the cap) for the next line
          skipping = true;
        } else {
          if (!co_await make_room(part.size())) {
            open = false;
            break;
          }
          line.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      data.remove_prefix(nl + 1);
      if (skipping) {
        skipping = false;
      } else {
        open = co_await handle_line(line);
        line.clear();
        if (line.capacity() > (1u << 20)) {
          line.shrink_to_fit();
          line_bytes.reset();
        }
        if (!open) break;
      }
    }
  }

  disconnect_session(*bridge, opened.id);
  sender = ReplySender();
  auto writer_wait = async::with_timeout(writer.join(), timings.writer_grace, "the writer");
  (void)co_await std::move(writer_wait);
  // Prompt on the wire: whatever is still queued or comes later is dropped.
  std::error_code ignored;
  conn->socket.shutdown(Socket::shutdown_both, ignored);
  queue->close();
}

asio::awaitable<void> accept_loop(std::shared_ptr<Bridge> bridge,
                                  std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor,
                                  std::filesystem::path program_folder) {
  auto all_memory = std::make_shared<ByteBudget>(bridge->limits().total_memory);
  for (;;) {
    auto strand = asio::make_strand(bridge->runtime().workers());
    auto [ec, socket] = co_await acceptor->async_accept(strand, as_tuple(use_awaitable));
    if (ec) {
      QLOG_ERROR(kTarget, "agent bridge: not listening: {}", ec.message());
      co_return;
    }
    auto conn = std::make_shared<Connection>(std::move(socket));
    async::spawn_on(strand, [bridge, conn, program_folder, all_memory] {
      return serve_agent_connection(bridge, conn, program_folder, all_memory);
    });
  }
}

}  // namespace

std::string parse_error_line(const std::string &message) {
  return reply_text(jsonrpc_error(RpcId{}, -32700, message));
}

Status serve_agent_socket(std::shared_ptr<Bridge> bridge, ServerOptions options) {
  const auto &path = options.socket_path;
  if (path.string().size() >= sizeof(sockaddr_un{}.sun_path))
    return make_error("the socket path " + path.string() + " is too long");
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return make_error(path.string() + " is not a socket");
    if (socket_in_use(path)) return make_error("another program serves " + path.string());
    ::unlink(path.c_str());  // left by a shell that ended without removing it
  }
  auto acceptor =
      std::make_shared<asio::local::stream_protocol::acceptor>(bridge->runtime().workers());
  std::error_code ec;
  acceptor->open(asio::local::stream_protocol(), ec);
  if (!ec) acceptor->bind(asio::local::stream_protocol::endpoint(path.string()), ec);
  if (!ec) ::chmod(path.c_str(), 0600);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return make_error(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  QLOG_INFO(kTarget, "agent bridge listening on {}", path.string());
  bridge->runtime().spawn([bridge, acceptor, folder = options.program_folder] {
    return accept_loop(bridge, acceptor, folder);
  });
  return Status();
}

}  // namespace quelt::agent
