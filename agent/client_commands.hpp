// The agent windows' commands that set up agent clients: `agent_ui_add_to_client` writes the
// server entry into a client's configuration file, `agent_ui_open_client_link` opens a client's
// install link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/command_table.hpp"
#include "platform/environment.hpp"
#include "platform/link_opener.hpp"
#include "platform/scheme_handler.hpp"

namespace quelt::agent {

void register_client_commands(commands::CommandTable &table);

// The bodies, with the shim path given (quelt_mcp_path() in the commands).
// Adding: "quelt-mcp not found" without a shim path, "<shim> does not exist" when the file
// system knows nothing at that path, else add_to_client_config; answers the file's path.
Result<std::string> add_to_client(std::string_view id,
                                  const std::optional<std::filesystem::path> &shim,
                                  const platform::Env &env = platform::process_env());
// Opening (blocking): "quelt-mcp not found", "<id> has no install link", else the link
// opener's answer. The shim file itself is not needed for the link.
Status open_install_link(std::string_view id, const std::optional<std::filesystem::path> &shim,
                         const platform::LinkOpener &opener = platform::default_link_opener(),
                         const platform::SchemeQuery &query = platform::default_scheme_query());

}  // namespace quelt::agent
