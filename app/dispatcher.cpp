#include "app/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <memory>

#include "app/command_table.hpp"
#include "base/async/runtime.hpp"
#include "base/ipc_body.hpp"

namespace quelt::app {

namespace {

// Serial commands run one after another on the blocking pool.
struct SerialCommands {
  explicit SerialCommands(asio::any_io_executor pool) : strand(asio::make_strand(pool)) {}
  asio::strand<asio::any_io_executor> strand;
};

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
          responder.resolve_json_text(bytes_to_json_base64(value));
        } else {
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

std::shared_ptr<SerialCommands> serial_commands(const framework::Application &app) {
  if (auto serial = app.state<SerialCommands>()) return serial;
  app.manage(std::make_shared<SerialCommands>(app.runtime().blocking()));
  return app.state<SerialCommands>();
}

}  // namespace

bool dispatch_command(const framework::InvokeCall &call, const framework::Application &app) {
  const CommandEntry *entry = find_command(call.command);
  if (!entry) return false;
  switch (entry->mode) {
    case RunMode::Sync:
      run_command(*entry, call, app);
      break;
    case RunMode::Task:
      app.runtime().spawn_blocking([entry, call, app] { run_command(*entry, call, app); });
      break;
    case RunMode::Serial:
      asio::post(serial_commands(app)->strand,
                 [entry, call, app] { run_command(*entry, call, app); });
      break;
  }
  return true;
}

}  // namespace quelt::app
