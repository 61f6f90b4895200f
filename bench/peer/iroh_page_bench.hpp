// The page's road through the running shell: a page of the shell (headless Chromium) writes
// frames with WextalNativeShell.iroh to a peer of this program on 127.0.0.1, which sends each
// frame back, and reads them back, writes and reads at the same time. Every frame crosses the
// invoke channel page -> shell (its write) and shell -> page (its read) once, and QUIC twice.
#pragma once

#include <cstddef>

#include "iroh_call_bench.hpp"

namespace quelt::bench {

constexpr std::size_t kMidFrameBytes = 4u << 20;

// One frame written, then read back, step by step (milliseconds): the page building the frame,
// the write's invoke, the read's invoke (the frame's way to the echo and back included), the
// page decoding the reply (its Base64 text) and copying the payload out.
struct PageSteps {
  double build = 0, write = 0, read = 0, decode = 0;
};

struct PageRoadResult {
  IrohCallResult frames;             // 32 MiB frames (one per round) and 64 KiB frames (256)
  double mid_frames_mb_s = 0;        // 4 MiB frames, 8 per round
  double echo_ms_per_big_frame = 0;  // the echoing peer's own work on a 32 MiB frame
  PageSteps big_steps, mid_steps;    // 32 MiB and 4 MiB frames
};

// Medians over the rounds, counted once per frame; false when the shell or its page failed
// (the reason is on standard error).
bool run_iroh_page(int rounds, PageRoadResult &out);

}  // namespace quelt::bench
