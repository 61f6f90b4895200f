// quelt-mcp's diagnostics: one line on standard error each, beginning "[quelt-mcp] ". Standard
// output carries MCP messages only.
#pragma once

#include <string_view>

namespace quelt::mcp {

// Writes "[quelt-mcp] ", the message and a line feed in one write; a failure is ignored.
void log_line(std::string_view message, int fd = 2);

// Writes all bytes to a descriptor, waiting while it is full; false when a write fails or
// accepts nothing.
bool write_all(int fd, std::string_view bytes);

}  // namespace quelt::mcp
