// Hands a link to the program the desktop has registered for it, through `xdg-open`. The link is
// not looked at here: callers decide which links may be opened.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::platform {

inline constexpr std::string_view kNoAppForLink =
    "no app is registered for this link; is the client installed?";

struct LinkOpener {
  // The opener program: a path, or a name searched on PATH.
  std::string program = "xdg-open";
  // How long to wait for the opener to end. An opener still running then has started the
  // handler (some run it in the foreground), so that counts as success.
  std::chrono::milliseconds wait_limit{30000};
};

// The opener of this process: xdg-open; in a test build the environment variable
// QUELT_LINK_OPENER may name another program (a fake that records its argument).
LinkOpener default_link_opener();

// Blocking: starts the opener with the link as its one argument (never through a shell), in a
// session of its own with standard input, output and error on /dev/null, and waits for it to end.
// Fails with the system's error text when it cannot be started, and with "no app is registered
// for this link; is the client installed?" when it ends with another exit status than 0.
Status open_link_with(const LinkOpener &opener, std::string_view link);

// open_link_with(default_link_opener(), link).
Status open_link_with_os(std::string_view link);

}  // namespace quelt::platform
