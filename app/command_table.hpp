// The 57 page commands: name, the windows they belong to, how they run, and the body that
// decodes their arguments (in order, stopping at the first bad one) and runs the command.
#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <variant>

#include "app/command_args.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt::app {

enum class CommandWindow { Main, Agent };

enum class RunMode {
  // Decoded and run on the thread that delivered the call (the event loop), answered at once.
  Sync,
  // Decoded and run as a task on the blocking pool; answered when it ends.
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
  CommandWindow window;
  RunMode mode;
  CommandBody run;
  // Set for task commands whose body awaits; `run` is then unused.
  AwaitCommandBody await_run = nullptr;
};

// All 57, in the order of their groups (the core, web bundle, stores, peer, network, sign-in,
// passkeys, agent, hosted apps, web tiles, files, shell updates, agent windows).
std::span<const CommandEntry> command_table();

// The entry of exactly this name (case counts); null for any other.
const CommandEntry *find_command(std::string_view name);

}  // namespace quelt::app
