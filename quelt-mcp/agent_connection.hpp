// quelt-mcp's end of the agent socket: it connects to the shell's socket and keeps the
// connection only when the process serving it runs from quelt-mcp's own folder. This is one
// half of a mutual check: the shell in turn serves only quelt-mcp from its own folder. Folders
// are compared in canonical form, so a quelt-mcp reached through a symbolic link belongs to the
// folder of the link's target.
#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace quelt::mcp {

// quelt-mcp's own folder (canonical); "no executable folder" when the executable has none.
Result<std::filesystem::path> own_folder();

// Connects to the socket at `socket` and checks its server against `folder`. Errors, one line
// each: "<socket>: <system error> (os error N)" when the connection cannot be made, "cannot
// identify the pipe's server" when the serving process or its executable cannot be found out
// (or it belongs to another user), "<socket> belongs to <server executable> , not to Quelt next
// to quelt-mcp" when it runs from elsewhere. Nothing is written to the socket here; a refused
// connection is closed at once.
Result<UniqueFd> connect_agent_socket(const std::filesystem::path &socket,
                                      const std::filesystem::path &folder);

// The current user's agent socket (the shell's folder and name rule), checked against
// own_folder(). Every call works anew.
Result<UniqueFd> connect_agent();

}  // namespace quelt::mcp
