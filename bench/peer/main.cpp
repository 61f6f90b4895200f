// bench_peer: measures the QUIC peer layer on loopback and compares it with what the machine
// does without QUIC. Usage: bench_peer [handshakes=200] [rounds=5]
#include <cstdio>
#include <cstdlib>

#include "benches.hpp"

int main(int argc, char **argv) {
  using namespace quelt::bench;
  const int handshakes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const QuicResult q = run_quic(handshakes, rounds);
  const double udp = run_udp_ceiling(512u << 20);
  const double tls = run_tls_tcp(rounds);
  std::printf("QUIC handshake        median %.3f ms, p90 %.3f ms (n=%d; target < 2 ms)\n",
              q.handshake_median_ms, q.handshake_p90_ms, handshakes);
  std::printf("QUIC 32 MiB / stream  %.1f MB/s (median of %d)\n", q.throughput_mb_s, rounds);
  std::printf("raw UDP ceiling       %.1f MB/s (sendmmsg/recvmmsg, 1452-byte datagrams)\n", udp);
  std::printf("TLS 1.3 over TCP      %.1f MB/s (same frames)\n", tls);
  std::printf("ratio QUIC / raw UDP  %.2f (target >= 0.80)\n", q.throughput_mb_s / udp);
  std::printf("ratio QUIC / TLS-TCP  %.2f\n", q.throughput_mb_s / tls);
  return 0;
}
