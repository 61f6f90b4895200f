/*
 * Takes a page call from its name to its answer. The name selects a table entry, and the entry's
 * mode decides where the body runs: inside this call, as a runtime task, or on a strand shared by
 * the Serial commands. Each route ends in answer, or in a rejection carrying the exception's text,
 * so a throwing command still gets a reply. Calls are moved into deferred work, while entries are
 * referred to in place.
 */
#include "app/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <memory>

#include "app/command_table.hpp"
#include "base/async/runtime.hpp"
#include "base/ipc_body.hpp"
#include "commands/command_args.hpp"

namespace quelt::app {

namespace {

using commands::CommandArgs;
using commands::CommandEntry;
using commands::CommandReply;
using commands::RunMode;

// Serial commands run one after another on the blocking pool.
struct SerialCommands {
  // The strand runs its handlers one at a time on the pool's threads without tying up one of them.
  explicit SerialCommands(asio::any_io_executor pool) : strand(asio::make_strand(pool)) {}
  asio::strand<asio::any_io_executor> strand;
};

// An error result is rejected as text. Otherwise the reply's own type decides: empty resolves as
// JSON null, JSON as it is, and bytes are moved out without a copy.
void answer(const framework::InvokeResponder &responder, Result<CommandReply> reply) {
  if (!reply.ok()) {
    responder.reject_text(reply.error());
    return;
  }
  std::visit(
      [&](auto &value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          responder.resolve(nlohmann::json(nullptr));
        } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
          responder.resolve(value);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          responder.resolve_bytes(std::move(value));
        } else {
          // The remaining alternative is a rejection whose value is structured, not plain text.
          responder.reject(value.value);
        }
      },
      reply.value());
}

void run_command(const CommandEntry &entry, const framework::InvokeCall &call,
                 const framework::Application &app) {
  try {
    CommandArgs args(call, app);
    answer(call.responder, entry.run(args));
  } catch (const std::exception &e) {
    call.responder.reject_text("command " + call.command + " failed: " + e.what());
  }
}

asio::awaitable<void> await_command(const CommandEntry &entry, const framework::InvokeCall &call,
                                    const framework::Application &app) {
  std::string failure;
  try {
    // The arguments live in the coroutine's frame, so they last while the command is suspended.
    CommandArgs args(call, app);
    answer(call.responder, co_await entry.await_run(args));
    co_return;
  } catch (const std::exception &e) {
    // Copied, because the exception is gone once the handler ends.
    failure = e.what();
  }
  call.responder.reject_text("command " + call.command + " failed: " + failure);
}

std::shared_ptr<SerialCommands> serial_commands(const framework::Application &app) {
  if (auto serial = app.state<SerialCommands>()) return serial;
  app.manage(std::make_shared<SerialCommands>(app.runtime().blocking()));
  // Read back from the application instead of returning the new object, so that callers use the
  // instance it actually holds.
  return app.state<SerialCommands>();
}

}  // namespace

void dispatch_entry(const CommandEntry &entry, framework::InvokeCall call,
                    const framework::Application &app) {
  // A command that runs later takes the call along by move: its body is never copied.
  switch (entry.mode) {
    case RunMode::Sync:
      run_command(entry, call, app);
      break;
    case RunMode::Task:
      if (entry.await_run) {
        // await_command takes references, so the call and application captured here must outlive
        // its suspensions.
        app.runtime().spawn([&entry, call = std::move(call), app]() -> asio::awaitable<void> {
          co_await await_command(entry, call, app);
        });
      } else {
        // A Task entry without a coroutine body may block, so it goes to the blocking pool.
        app.runtime().spawn_blocking(
            [&entry, call = std::move(call), app] { run_command(entry, call, app); });
      }
      break;
    case RunMode::Serial:
      // Posting never runs the body inline, even when the strand is idle.
      asio::post(serial_commands(app)->strand,
                 [&entry, call = std::move(call), app] { run_command(entry, call, app); });
      break;
  }
}

bool dispatch_command(framework::InvokeCall call, const framework::Application &app) {
  const CommandEntry *entry = find_command(call.command);
  // Returns without touching the responder, which leaves the answer to the caller.
  if (!entry) return false;
  dispatch_entry(*entry, std::move(call), app);
  return true;
}

}  // namespace quelt::app
