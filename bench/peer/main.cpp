// bench_peer: measures the QUIC peer layer on loopback and compares it with what the machine
// does without QUIC. Usage: bench_peer [handshakes=200] [rounds=5] [only]
// `only` (quic, udp, tls, iroh, iroh-binary or page) runs that measurement alone, e.g. under a
// profiler.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "benches.hpp"
#include "iroh_call_bench.hpp"
#include "iroh_page_bench.hpp"

namespace {

// Called by both the page-only run and the full one, and only after run_iroh_page gave true, since
// a failed run can leave these fields at zero.
void print_page_road_details(const quelt::bench::PageRoadResult &road) {
  std::printf("page road 4 MiB       %.1f MB/s (8 frames a round)\n", road.mid_frames_mb_s);
  std::printf("echoing peer          %.1f ms of its own per 32 MiB frame\n",
              road.echo_ms_per_big_frame);
  // std::pair deduces const char * for both names, so the two pairs have one type and can share
  // the list; %-6s pads the shorter name to keep the columns level.
  for (const auto &[name, s] :
       {std::pair{"32 MiB", road.big_steps}, std::pair{"4 MiB", road.mid_steps}})
    std::printf("page steps %-6s     build %.1f ms, write %.1f ms, read %.1f ms, decode %.1f ms\n",
                name, s.build, s.write, s.read, s.decode);
}

}  // namespace

// A named measurement prints its own lines and returns. Otherwise all of them run one after
// another, so that they do not compete for the machine, and the table is printed once the last has
// ended.
int main(int argc, char **argv) {
  using namespace quelt::bench;
  // The arguments go by position, so a single measurement needs both counts first, as in
  // bench_peer 200 5 tls. atoi gives 0 for text that does not start with a number.
  const int handshakes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // A name that matches none of the branches below falls through to the full run.
  const std::string only = argc > 3 ? argv[3] : "";
  if (only == "quic") {
    const QuicResult q = run_quic(handshakes, rounds);
    std::printf("QUIC handshake median %.3f ms; 32 MiB / stream %.1f MB/s\n", q.handshake_median_ms,
                q.throughput_mb_s);
    std::printf("CPU per 32 MiB of the busy threads (ms):");
    for (double ms : q.thread_cpu_ms) std::printf(" %.1f", ms);
    std::printf("\n");
    return 0;
  }
  if (only == "tls") {
    std::printf("TLS 1.3 over TCP %.1f MB/s\n", run_tls_tcp(rounds));
    return 0;
  }
  if (only == "udp") {
    // 512u << 20 is 536870912 bytes, which still fits a 32-bit unsigned value.
    std::printf("raw UDP ceiling %.1f MB/s\n", run_udp_ceiling(512u << 20));
    return 0;
  }
  if (only == "page") {
    PageRoadResult road;
    // When the page is measured alone, its failure becomes the exit status; in the full run it
    // only replaces the page lines.
    if (!run_iroh_page(rounds, road)) return 1;
    std::printf("page road 32 MiB %.1f MB/s; 64 KiB %.1f MB/s\n", road.frames.big_frames_mb_s,
                road.frames.small_frames_mb_s);
    print_page_road_details(road);
    return 0;
  }
  if (only == "iroh" || only == "iroh-binary") {
    const IrohCallResult page = run_iroh_call(rounds, only == "iroh-binary");
    std::printf("iroh_call 32 MiB %.1f MB/s; 64 KiB %.1f MB/s\n", page.big_frames_mb_s,
                page.small_frames_mb_s);
    return 0;
  }
  const QuicResult q = run_quic(handshakes, rounds);
  const double udp = run_udp_ceiling(512u << 20);
  const double tls = run_tls_tcp(rounds);
  // The two runs differ just in how the bodies travel, so the gap between them shows the cost of
  // the text form. A failed call in either one exits the process before the table is printed.
  const IrohCallResult page = run_iroh_call(rounds, false);
  const IrohCallResult binary = run_iroh_call(rounds, true);
  PageRoadResult road;
  const bool through_browser = run_iroh_page(rounds, road);
  const IrohCallResult &browser = road.frames;
  std::printf("QUIC handshake        median %.3f ms, p90 %.3f ms (n=%d; target < 2 ms)\n",
              q.handshake_median_ms, q.handshake_p90_ms, handshakes);
  std::printf("QUIC 32 MiB / stream  %.1f MB/s (median of %d)\n", q.throughput_mb_s, rounds);
  std::printf("raw UDP ceiling       %.1f MB/s (1452-byte datagrams, GSO/GRO as QUIC uses)\n", udp);
  std::printf(
      "TLS 1.3 over TCP      %.1f MB/s (same frames and AEAD, AES-128-GCM; what users "
      "would pick instead)\n",
      tls);
  // Both rates are in MB/s, so 600 over 1500 prints as 0.40.
  std::printf("ratio QUIC / raw UDP  %.2f (how much of the machine's UDP path QUIC uses)\n",
              q.throughput_mb_s / udp);
  std::printf("ratio QUIC / TLS-TCP  %.2f (target >= 0.80)\n", q.throughput_mb_s / tls);
  std::printf("iroh_call 32 MiB      %.1f MB/s (the page's road: Base64 bodies, median of %d)\n",
              page.big_frames_mb_s, rounds);
  std::printf("iroh_call 64 KiB      %.1f MB/s, %.0f frames/s\n", page.small_frames_mb_s,
              page.small_frames_per_s);
  std::printf("ratio iroh_call / QUIC %.2f (32 MiB frames)\n",
              page.big_frames_mb_s / q.throughput_mb_s);
  std::printf("iroh_call binary 32 MiB %.1f MB/s (binary bodies both ways, median of %d)\n",
              binary.big_frames_mb_s, rounds);
  std::printf("iroh_call binary 64 KiB %.1f MB/s, %.0f frames/s\n", binary.small_frames_mb_s,
              binary.small_frames_per_s);
  std::printf("ratio iroh_call binary / QUIC %.2f (32 MiB frames)\n",
              binary.big_frames_mb_s / q.throughput_mb_s);
  if (through_browser) {
    std::printf(
        "page road 32 MiB      %.1f MB/s (a page of the shell on headless Chromium writes,"
        " a peer echoes, the page reads; median of %d)\n",
        browser.big_frames_mb_s, rounds);
    std::printf("page road 64 KiB      %.1f MB/s, %.0f frames/s\n", browser.small_frames_mb_s,
                browser.small_frames_per_s);
    // A frame counts once here although it crosses QUIC twice, out and back, so this does not
    // compare like with like as the iroh_call ratios do.
    std::printf("ratio page road / QUIC %.2f (32 MiB frames)\n",
                browser.big_frames_mb_s / q.throughput_mb_s);
    print_page_road_details(road);
  } else {
    std::printf("page road             not measured (the shell's page failed)\n");
  }
  // The full run ends with 0 even when the page road was not measured.
  return 0;
}
