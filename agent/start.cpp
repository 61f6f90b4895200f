#include "agent/bridge.hpp"
#include "agent/commands.hpp"
#include "agent/server.hpp"
#include "base/log.hpp"
#include "platform/agent_socket.hpp"
#include "platform/folders.hpp"

namespace quelt::agent {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::agent::server";
}  // namespace

Status install(framework::Application &app, MainWindowPort window, ConsolePort console) {
  QUELT_TRY(data_folder, platform::app_data_dir());

  // The agent windows are bound by the agent console; until then approvals are decided through
  // decide_approval. Notices without a notify function go to the log.
  auto bridge = new_bridge(data_folder, app.runtime(), std::move(window), std::move(console));
  app.manage(bridge);
  app.manage(std::make_shared<LastExport>());

  auto socket_path = platform::agent_socket_path(true);
  auto folder = platform::executable_dir();
  Status served = !socket_path.ok() ? Status(std::move(socket_path).take_error())
                  : !folder.ok()    ? Status(std::move(folder).take_error())
                                    : serve_agent_socket(bridge, {*socket_path, *folder});
  if (!served.ok()) QLOG_ERROR(kTarget, "agent bridge: not listening: {}", served.error());
  return Status();
}

}  // namespace quelt::agent
