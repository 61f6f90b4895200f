// The shell's end of every agent connection: a Unix stream socket in the user's private socket
// folder. Each client must be quelt-mcp from the shell's own folder, run by the same user; its
// parent program becomes an agent session. Lines of JSON-RPC are read, each handled by a task
// of its own, and replies and notifications are written one per line by the connection's
// writer.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/bridge.hpp"
#include "base/result.hpp"

namespace quelt::agent {

struct ServerOptions {
  std::filesystem::path socket_path;
  // The folder where quelt-mcp must live (the shell's own folder).
  std::filesystem::path program_folder;
};

// Starts listening at the socket path (a stale socket left by a shell that ended is replaced;
// one that another process serves is left alone and is an error) and runs the accept loop as a
// detached task.
Status serve_agent_socket(std::shared_ptr<Bridge> bridge, ServerOptions options);

// The line that refuses an unreadable line: -32700 with id null.
std::string parse_error_line(const std::string &message);

}  // namespace quelt::agent
