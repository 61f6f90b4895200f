// Runs a test body on a thread of its own inside a private network namespace whose loopback
// interface is up and multicast-capable. Multicast traffic of the body never leaves it.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace quelt::transport::testing {

// Runs `body` in a fresh network namespace. Returns the reason when the machine does not
// allow one (the caller skips the test then).
inline std::optional<std::string> in_private_netns(const std::function<void()> &body) {
  std::optional<std::string> skip;
  std::thread t([&] {
    // Only this thread moves: unshare() of the network namespace is per thread.
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = std::string("cannot create a network namespace: ") + std::strerror(errno);
      return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      skip = std::string("cannot bring up loopback in the namespace: ") + std::strerror(errno);
      return;
    }
    body();
  });
  t.join();
  return skip;
}

}  // namespace quelt::transport::testing
