// ShellUpdates: the shared state of the shell's own updates (the known update, the time of the
// last check, the tray item, whether a check or install is running). Registered at start-up;
// the shell-update subsystem gives it its content and operations.
#pragma once

namespace quelt::shell_update {

struct ShellUpdates {};

}  // namespace quelt::shell_update
