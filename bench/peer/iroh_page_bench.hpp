// The page's road through the running shell: a page of the shell (headless Chromium) writes
// frames with WextalNativeShell.iroh to a peer of this program on 127.0.0.1, which sends each
// frame back, and reads them back, writes and reads at the same time. Every frame crosses the
// invoke channel page -> shell (its write) and shell -> page (its read) once, and QUIC twice.
#pragma once

#include "iroh_call_bench.hpp"

namespace quelt::bench {

// Figures of 32 MiB frames (one per round) and 64 KiB frames (256 per round), counted once per
// frame; false when the shell or its page failed (the reason is on standard error).
bool run_iroh_page(int rounds, IrohCallResult &out);

}  // namespace quelt::bench
