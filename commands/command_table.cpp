/*
 * Holds the commands in a vector in the order they were added and finds them by a linear scan with
 * exact comparison.
 */
#include "commands/command_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quelt::commands {

void CommandTable::add(CommandEntry entry) {
  const bool has_body = entry.run != nullptr || entry.await_run != nullptr;
  // An awaiting body is accepted only with RunMode::Task.
  if (find(entry.name) || !has_body || (entry.await_run && entry.mode != RunMode::Task)) {
    std::fprintf(stderr, "command table: bad entry %s\n", std::string(entry.name).c_str());
    std::abort();
  }
  entries_.push_back(entry);
}

// The pointer refers into the vector, so a later add may leave it dangling.
const CommandEntry *CommandTable::find(std::string_view name) const {
  for (const auto &entry : entries_)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::vector<std::string_view> CommandTable::names(WindowClass window) const {
  std::vector<std::string_view> out;
  for (const auto &entry : entries_)
    if (entry.window == window) out.push_back(entry.name);
  return out;
}

}  // namespace quelt::commands
