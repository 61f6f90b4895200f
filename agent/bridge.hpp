// Bridge: the shared state of agent access (settings, traffic log, what the page reported, the
// connected agent sessions, tool calls waiting for the page), reachable only through one blocking
// state lock that is held only for short stretches and never across a wait. Functions that work
// on the state take the BridgeState that lock() hands out. LastExport: the path of the
// last traffic-log export. Both are registered by the agent server's start in the setup step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "agent/peer.hpp"
#include "agent/records.hpp"
#include "agent/settings.hpp"
#include "agent/traffic_log.hpp"
#include "base/async/channel.hpp"
#include "base/async/watch.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"

namespace quelt::async {
class Runtime;
}

namespace quelt::agent {

// What the page in window `main` last reported about itself.
struct PageState {
  std::string page_id;
  std::vector<PageTool> tools;
  bool quelt_ready = false;
  bool switched_on = false;
  bool locked = true;
};

enum class PageMode { Starting, Off, On };
PageMode page_mode(const std::optional<PageState> &page);
const char *page_mode_name(PageMode mode);

// The page's answer to one tool call.
struct PageOk {
  json_io::OrderedJson result;
};
struct PageError {
  std::string text;
};
struct PageStale {
  std::string text;
};
using PageAnswer = std::variant<PageOk, PageError, PageStale>;

// A one-shot answer channel: the waiting call holds the receiving end; closing it without an
// answer tells the call that none will come.
using AnswerChannel = async::Channel<PageAnswer>;

struct PendingPageCall {
  std::string page_id;
  std::shared_ptr<AnswerChannel> answer;
};

// What a session was given at its last listing that offered the page's tools.
struct ListSnapshot {
  std::string page_id;
  std::map<std::string, std::string> tools;  // name → hash
};

// A session's approval, watched by the requests that wait for the user. `gone` is set when the
// session is removed.
struct ApprovalCell {
  ApprovalState state = ApprovalState::Pending;
  bool gone = false;
};
using ApprovalWatch = async::Watch<ApprovalCell>;

// The queue of lines that a connection's writer sends to the agent. It closes when the last
// sender handle is let go (or when the connection ends).
using ReplyQueue = async::Channel<std::string>;
class ConnectionMemory;
class ReplySender {
 public:
  ReplySender() = default;
  // With `memory`, each queued line is taken from the connection's budget (its writer gives
  // it back once the line is written).
  explicit ReplySender(std::shared_ptr<ReplyQueue> queue,
                       std::shared_ptr<ConnectionMemory> memory = nullptr);
  // Queues one line; false when the queue is closed (the line is dropped).
  bool send(std::string line) const;
  explicit operator bool() const { return token_ != nullptr; }

 private:
  struct Token;
  std::shared_ptr<Token> token_;
};

// The connection's closer: closed to end the connection.
using Closer = async::Channel<int>;

struct AgentSession {
  ClientIdentity client;
  std::optional<std::string> client_info;
  std::optional<ListSnapshot> list_snapshot;
  std::optional<std::string> list_key;
  std::optional<std::string> notified_key;
  std::shared_ptr<ApprovalWatch> approval;
  ReplySender reply;
  std::shared_ptr<Closer> closer;
  std::uint64_t connected_at = 0;
  std::uint64_t calls = 0;
  bool window_open = false;
};

// Waits of the bridge; tests make them short.
struct BridgeTimings {
  std::chrono::milliseconds page_wait{45000};
  std::chrono::milliseconds page_poll{250};
  std::chrono::milliseconds approval_wait{120000};
  std::chrono::milliseconds call_wait{300000};
  std::chrono::milliseconds list_changed_delay{250};
  std::chrono::milliseconds writer_grace{2000};
  std::chrono::milliseconds identify_limit{10000};
  // Hashing a large program file on a busy machine can take a while; past this the client is
  // shown without a signer (a warning is logged) and the hash, when done, is kept for later.
  std::chrono::milliseconds signer_limit{120000};
};

// Bounds on what one agent connection may make the shell hold.
struct BridgeLimits {
  size_t max_line_bytes = 64u << 20;
  size_t max_requests_in_flight = 256;
  // Bytes held for one connection (unparsed input, requests in flight, unwritten replies) and
  // for all connections together.
  size_t connection_memory = 128u << 20;
  size_t total_memory = 512u << 20;
};

// What the bridge does in window `main`: run a script there (an error when there is no such
// window or the script could not be handed over) and bring it to the front.
struct MainWindowPort {
  std::function<Status(const std::string &script)> eval;
  std::function<void()> focus;
};

// What the bridge asks of the agent windows and the desktop. Each member may be empty: a
// notification then goes to the log, the approval window is not shown (the decision comes
// through decide_approval), the language is English.
struct ConsolePort {
  std::function<Status(const std::string &text)> notify;
  std::function<void(std::uint64_t session, const ClientIdentity &client,
                     const std::optional<std::string> &client_info)>
      open_pairing_window;
  std::function<void(std::uint64_t session)> close_pairing_window;
  std::function<int()> language_index;  // 0 en, 1 de, 2 es, 3 fr, 4 it, 5 nb, 6 nl, 7 pl
};

// The state under the bridge's lock.
struct BridgeState {
  AgentSettings settings;
  TrafficLog traffic;
  std::optional<PageState> page;
  std::unordered_map<std::uint64_t, AgentSession> sessions;
  std::unordered_map<std::string, PendingPageCall> pending_calls;
  bool list_changed_pending = false;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(std::filesystem::path data_folder, async::Runtime &runtime, MainWindowPort window,
         ConsolePort console, BridgeTimings timings = {}, BridgeLimits limits = {});

  const std::filesystem::path &data_folder() const { return data_folder_; }
  async::Runtime &runtime() const { return runtime_; }
  const MainWindowPort &window() const { return window_; }
  const ConsolePort &console() const { return console_; }
  const BridgeTimings &timings() const { return timings_; }
  const BridgeLimits &limits() const { return limits_; }
  // The agent clients' signers, hashed once per program file for the run.
  const std::shared_ptr<SignerCache> &signers() const { return signers_; }

  // The state, reachable only while its lock is held (a holder that failed leaves the state as
  // it was; it is used as it is).
  Guarded<BridgeState>::Locked lock() { return state_.lock(); }
  Guarded<BridgeState>::ConstLocked lock() const { return state_.lock(); }

  std::atomic<std::uint64_t> session_counter{1};

 private:
  std::filesystem::path data_folder_;
  async::Runtime &runtime_;
  MainWindowPort window_;
  ConsolePort console_;
  BridgeTimings timings_;
  BridgeLimits limits_;
  std::shared_ptr<SignerCache> signers_ = std::make_shared<SignerCache>();
  Guarded<BridgeState> state_{LockRank::kAgentBridge};
};

// Creates the bridge with the settings of agent-access.json in `data_folder` and an empty
// traffic log started now.
std::shared_ptr<Bridge> new_bridge(std::filesystem::path data_folder, async::Runtime &runtime,
                                   MainWindowPort window, ConsolePort console,
                                   BridgeTimings timings = {}, BridgeLimits limits = {});

// Signals the closer of the session `id`, or of every session.
void disconnect_sessions(Bridge &bridge, std::optional<std::uint64_t> id);

// Sends the approved sessions ([{"id","name"}...]) to the page's client hook in window `main`.
void push_clients_to_page(Bridge &bridge);
// The script that push_clients_to_page runs, for the rows of the state's approved sessions.
std::string clients_script(const BridgeState &state);

// A traffic-log entry of the bridge's own (status "info"), recorded now.
void record_event(BridgeState &state, LogKind kind, std::string title,
                  std::optional<std::uint64_t> session_id = std::nullopt,
                  std::optional<std::string> client = std::nullopt,
                  std::optional<json_io::OrderedJson> detail = std::nullopt);
// A note (kind "note").
void record_note(BridgeState &state, std::string title);

// Shows a desktop notice through the console (or logs it when there is none).
void show_agent_notification(const Bridge &bridge, const std::string &text);
int ui_language_index(const Bridge &bridge);

// Sets the approval of a session of the locked state; every waiter wakes.
void set_approval(AgentSession &session, ApprovalState state);
ApprovalState approval_of(const AgentSession &session);

struct LastExport {
  Guarded<std::optional<std::filesystem::path>> path{LockRank::kAgentLastExport};
};

}  // namespace quelt::agent
