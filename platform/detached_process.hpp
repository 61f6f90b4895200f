// Starting a program detached from the shell: a session of its own, standard streams on
// /dev/null, the shell's environment, nothing else of the shell's open in it. The shell does not
// wait for it; a thread reaps it when it ends while the shell still runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quelt::platform {

// Fails with the system's error text when the program cannot be started.
Status start_detached(const std::filesystem::path &program,
                      const std::vector<std::string> &arguments = {});

}  // namespace quelt::platform
