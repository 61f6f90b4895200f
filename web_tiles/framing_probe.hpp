// The framing probe: whether the site at a tile URL refuses to be shown in a frame. It fetches
// the URL as a desktop browser would (GET, at most four redirects in a row) and reads only the
// final response's header fields: X-Frame-Options and the frame-ancestors directive of
// Content-Security-Policy. A site that cannot be reached may be framed.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quelt::web_tiles {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct ProbeLimits {
  std::chrono::milliseconds connect{10000};
  // A read that brings nothing for this long fails the request.
  std::chrono::milliseconds read{10000};
};

inline constexpr const char *kProbeAccept = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.8";
inline constexpr const char *kProbeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/141.0.0.0 Safari/537.36 Edg/141.0.0.0";

// The decision on a response's header fields (names compared without regard to case): true when
// X-Frame-Options says anything but "allowall", or a frame-ancestors directive lacks "*".
bool framing_refused(const HeaderFields &fields);

// Runs the request and decides; a failed request logs "web tile probe <url>: <error>" and gives
// false. Blocks the calling thread for at most the limits per step.
bool probe_framing(const std::string &url, ProbeLimits limits = {});

}  // namespace quelt::web_tiles
