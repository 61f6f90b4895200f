/*
 * Sets up an agent client in one of two ways: by writing the server entry into its configuration
 * file, or by opening its install link. The command handlers only read `id` and resolve the shim
 * path with quelt_mcp_path(). The checks and the work sit in the two public bodies, which take the
 * shim, environment, opener and scheme query as parameters. Both bodies refuse a missing shim path
 * before they do anything else.
 */
#include "agent/client_commands.hpp"

#include <sys/stat.h>

#include "agent/add_to_client.hpp"
#include "agent/client_install_links.hpp"
#include "agent/client_registry.hpp"
#include "commands/replies.hpp"

namespace quelt::agent {

namespace fs = std::filesystem;
using commands::CommandArgs;
using commands::Reply;

Result<std::string> add_to_client(std::string_view id, const std::optional<fs::path> &shim,
                                  const platform::Env &env) {
  if (!shim) return make_error("quelt-mcp not found");
  struct stat st {};
  // stat follows symbolic links, so a link whose target is gone is refused here, before the
  // client's file is touched. Any other stat failure, such as a folder that may not be searched,
  // gives the same message.
  if (::stat(shim->c_str(), &st) != 0) return make_error(shim->string() + " does not exist");
  QUELT_TRY(path, add_to_client_config(id, *shim, env));
  return path.string();
}

Status open_install_link(std::string_view id, const std::optional<fs::path> &shim,
                         const platform::LinkOpener &opener, const platform::SchemeQuery &query) {
  if (!shim) return make_error("quelt-mcp not found");
  auto link = client_install_link(id, *shim);
  if (!link) return make_error(std::string(id) + " has no install link");
  return open_client_link(*link, opener, query);
}

namespace {

Reply agent_ui_add_to_client(const CommandArgs &args) {
  QUELT_TRY(id, args.text("id"));
  QUELT_TRY(path, add_to_client(id, quelt_mcp_path()));
  return commands::CommandReply(nlohmann::ordered_json(path));
}

// A task command: it runs on the blocking pool, where waiting for the opener is allowed.
Reply agent_ui_open_client_link(const CommandArgs &args) {
  QUELT_TRY(id, args.text("id"));
  QUELT_CHECK(open_install_link(id, quelt_mcp_path()));
  return commands::nothing();
}

}  // namespace

void register_client_commands(commands::CommandTable &table) {
  using enum WindowClass;
  using enum commands::RunMode;
  table.add({"agent_ui_add_to_client", Agent, Serial, agent_ui_add_to_client});
  table.add({"agent_ui_open_client_link", Agent, Task, agent_ui_open_client_link});
}

}  // namespace quelt::agent
