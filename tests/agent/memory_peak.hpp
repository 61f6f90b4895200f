// The peak resident memory of this process (VmHWM), for tests that bound what a flood of input
// makes the shell hold.
#pragma once

#include <fstream>
#include <string>

namespace quelt::agent::testing {

// In KiB; 0 when it cannot be read.
inline long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace quelt::agent::testing
