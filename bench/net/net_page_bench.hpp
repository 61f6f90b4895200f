// A streamed body through the page of the running shell (headless Chromium): the page fetches
// the event stream of net_bench from another origin with its own `fetch`, which the shell's
// start script routes through `net_fetch` and reads with `net_read` (the road of a real page's
// cross-origin request), and reads the body to its end with the stream's reader, checking every
// event on the way.
#pragma once

#include <cstddef>
#include <string>

namespace quelt::bench {

// Prints the section (each round's time and MiB/s, the median of the rounds after the first);
// false when the shell, its page or a check failed.
bool run_stream_page(const std::string &url, std::size_t mib, int rounds);

}  // namespace quelt::bench
