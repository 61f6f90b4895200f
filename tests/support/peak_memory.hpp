// The peak resident memory of this process (VmHWM of /proc/self/status), for tests and
// benchmarks that print what a run took.
#pragma once

#include <fstream>
#include <string>

namespace quelt::testing_support {

// In MiB; -1 when it cannot be read.
inline long peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

}  // namespace quelt::testing_support
