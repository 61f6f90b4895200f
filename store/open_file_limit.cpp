/*
 * Reads the process's descriptor limits, settles on a target and raises the soft limit to it. When
 * no raise is needed or the raise is refused, the old soft limit is returned, so the result is
 * still the one in force.
 */
#include "store/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.hpp"

namespace quelt::store {

std::uint64_t raise_open_file_limit() {
  constexpr const char *kTarget = "quelt_desktop_lib::store";
  struct rlimit lim {};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    QLOG_WARN(kTarget, "open-file limit cannot be read: {}", std::strerror(errno));
    return 0;
  }
  rlim_t target = lim.rlim_max;
  if (target == RLIM_INFINITY) {
    // The kernel's own ceiling for descriptors per process.
    unsigned long long nr_open = 0;
    if (std::FILE *f = std::fopen("/proc/sys/fs/nr_open", "r")) {
      if (std::fscanf(f, "%llu", &nr_open) != 1) nr_open = 0;
      std::fclose(f);
    }
    // Without a readable ceiling the target equals the current soft limit, so the comparison below
    // is false and nothing changes.
    target = nr_open > 0 ? static_cast<rlim_t>(nr_open) : lim.rlim_cur;
  }
  if (lim.rlim_cur < target) {
    // Starting from a copy keeps the hard limit as it was; only the soft one changes.
    struct rlimit raised = lim;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      QLOG_INFO(kTarget, "open-file limit raised from {} to {}",
                static_cast<unsigned long long>(lim.rlim_cur),
                static_cast<unsigned long long>(raised.rlim_cur));
      return raised.rlim_cur;
    }
    QLOG_WARN(kTarget, "open-file limit stays at {}: {}",
              static_cast<unsigned long long>(lim.rlim_cur), std::strerror(errno));
  }
  return lim.rlim_cur;
}

}  // namespace quelt::store
