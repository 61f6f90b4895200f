// The shell's page commands: the core commands of the command layer itself, and the table that
// every subsystem fills with its own. The dispatcher, the window gate and the access table are
// derived from this one table.
#pragma once

#include "commands/command_table.hpp"
#include "manifest/permission_set.hpp"

namespace quelt::app {

// The five core commands: ui_language, shell_log, open_external_url, report_boot_check and
// web_updates_info.
void register_core_commands(commands::CommandTable &table);

// The table of every command, built once on first use.
const commands::CommandTable &command_table();

// The command names by window class, from which the permissions, the capabilities and so the
// access table are built.
manifest::CommandClasses command_classes();

// The entry of exactly this name (case counts); null for any other.
const commands::CommandEntry *find_command(std::string_view name);

}  // namespace quelt::app
