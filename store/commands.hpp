// The store's page command: store_call.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::store {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::store
