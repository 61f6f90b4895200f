// The page's road: frames sent and read through iroh_call between two dispatchers on
// 127.0.0.1, the store frames in Base64 bodies as the page's text channel carries them, or in
// binary bodies (`binary_bodies`) as they arrive when they do not travel as text.
#pragma once

#include <cstddef>

namespace quelt::bench {

struct IrohCallResult {
  double big_frames_mb_s = 0;    // 32 MiB frames, median over the rounds
  double small_frames_mb_s = 0;  // 64 KiB frames
  double small_frames_per_s = 0;
};

IrohCallResult run_iroh_call(int rounds, bool binary_bodies);

}  // namespace quelt::bench
