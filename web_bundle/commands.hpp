// The web bundle's page commands: report_boot_complete and relaunch_web.
#pragma once

#include "commands/command_table.hpp"

namespace quelt::web_bundle {

void register_commands(commands::CommandTable &table);

}  // namespace quelt::web_bundle
