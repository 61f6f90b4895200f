#include "store/open_file_limit.hpp"

#include <sys/resource.h>

#include <cerrno>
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
  if (lim.rlim_cur < lim.rlim_max) {
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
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
