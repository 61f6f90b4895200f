// The measurements of bench_peer; each runs on 127.0.0.1 only.
#pragma once

#include <cstddef>
#include <vector>

namespace quelt::bench {

constexpr size_t kFrameBytes = 32u << 20;

struct QuicResult {
  double handshake_median_ms = 0, handshake_p90_ms = 0;
  double throughput_mb_s = 0;         // median over the rounds, 32 MiB frames on one stream
  std::vector<double> thread_cpu_ms;  // CPU per 32 MiB of each busy thread, busiest first
};
QuicResult run_quic(int handshakes, int rounds);

// Plain sendmmsg/recvmmsg of 1452-byte datagrams (the QUIC payload size), one thread each.
double run_udp_ceiling(size_t total_bytes);

// The same 32 MiB frames over TLS 1.3 on a TCP connection (OpenSSL), median MB/s.
double run_tls_tcp(int rounds);

double median(std::vector<double> v);

}  // namespace quelt::bench
