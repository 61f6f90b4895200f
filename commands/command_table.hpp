// The one list of page commands: each entry's name, the windows that may call it, how it runs
// and the body that decodes its arguments (in order, stopping at the first bad one) and runs it.
// Every subsystem adds its own entries through its `register_commands(CommandTable &)`; the
// dispatcher, the window gate and the access table are all derived from the finished table.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/app_identity.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "commands/command_args.hpp"

namespace quelt::commands {

enum class RunMode {
  // Decoded and run on the thread that delivered the call (the event loop), answered at once.
  Sync,
  // Decoded and run as a task on the blocking pool (a body that awaits runs as a coroutine on
  // the worker pool instead); answered when it ends.
  Task,
  // Commands that wait on files or the user: run off the event loop, one after another in the
  // order the calls came, so that the loop keeps turning while they wait.
  Serial,
};

// A rejection with a JSON value other than a text (the passkey commands' error record).
struct RejectWith {
  nlohmann::json value;
};

// What a body gives: nothing (JSON null), a JSON value, bytes (sent as Base64 text) or a
// rejection value; an Error rejects with its text.
using CommandReply = std::variant<std::monostate, nlohmann::ordered_json, Bytes, RejectWith>;
using CommandBody = Result<CommandReply> (*)(const CommandArgs &args);
// A task body that waits on something outside the program (a peer) without holding a thread:
// it runs as a coroutine on the worker pool instead of on the blocking pool.
using AwaitCommandBody = asio::awaitable<Result<CommandReply>> (*)(const CommandArgs &args);

struct CommandEntry {
  std::string_view name;
  // Which windows the command belongs to: window `main` on the main origin, or the agent
  // windows (`agent-settings`, `agent-pairing-<id>`) on the agent origin.
  WindowClass window;
  RunMode mode;
  CommandBody run;
  // Set for task commands whose body awaits; `run` is then unused.
  AwaitCommandBody await_run = nullptr;
};

class CommandTable {
 public:
  // Adds one entry. A second entry of a name already present, or an entry without a body, is a
  // programming error that ends the program at start-up.
  void add(CommandEntry entry);

  // The entry of exactly this name (case counts); null for any other.
  const CommandEntry *find(std::string_view name) const;
  // All entries in the order they were added.
  std::span<const CommandEntry> entries() const { return entries_; }
  // The names of the commands of one window class, in the order they were added.
  std::vector<std::string_view> names(WindowClass window) const;

 private:
  std::vector<CommandEntry> entries_;
};

}  // namespace quelt::commands
