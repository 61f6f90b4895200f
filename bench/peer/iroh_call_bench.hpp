// The page's road: frames sent and read through iroh_call (store frames in Base64 bodies, as
// the page sends them) between two dispatchers on 127.0.0.1.
#pragma once

#include <cstddef>

namespace quelt::bench {

struct IrohCallResult {
  double big_frames_mb_s = 0;    // 32 MiB frames, median over the rounds
  double small_frames_mb_s = 0;  // 64 KiB frames
  double small_frames_per_s = 0;
};

IrohCallResult run_iroh_call(int rounds);

}  // namespace quelt::bench
