#include <arpa/inet.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "benches.hpp"

namespace quelt::bench {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same loop the QUIC layer's socket runs: sends batched with UDP GSO (one sendmsg carries
// up to 44 datagrams of 1452 bytes) and receives with recvmmsg and UDP GRO, each when the
// kernel offers it. Without them the ceiling would be that of a slower loop than QUIC's.
double run_udp_ceiling(size_t total) {
  constexpr size_t kPkt = 1452, kSegments = 44, kBatch = 16, kRecvBuf = 65536;
  const int rx = ::socket(AF_INET, SOCK_DGRAM, 0), tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  int big = 8 << 20;
  ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  int on = 1;
  ::setsockopt(rx, IPPROTO_UDP, UDP_GRO, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(rx, reinterpret_cast<sockaddr *>(&a), &len);
  ::connect(tx, reinterpret_cast<sockaddr *>(&a), sizeof a);
  timeval tv{0, 200000};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int segment = kPkt;
  const bool gso = ::setsockopt(tx, IPPROTO_UDP, UDP_SEGMENT, &segment, sizeof segment) == 0;

  std::atomic<size_t> got{0};
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    std::vector<char> buf(kBatch * kRecvBuf);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    while (!done) {
      for (size_t i = 0; i < kBatch; ++i) {
        iov[i] = {buf.data() + i * kRecvBuf, kRecvBuf};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::recvmmsg(rx, msgs, kBatch, MSG_WAITFORONE, nullptr);
      for (int i = 0; i < n; ++i) got += msgs[i].msg_len;
    }
  });
  // With GSO each message is one buffer of kSegments datagrams; without, one datagram.
  const size_t per_msg = gso ? kPkt * kSegments : kPkt;
  std::vector<char> payload(per_msg * kBatch, 'x');
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (size_t i = 0; i < kBatch; ++i) {
    iov[i] = {payload.data() + i * per_msg, per_msg};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < total) {
    // Keep at most 4 MiB in flight, as a congestion window would: the ceiling is what is
    // received, not what the kernel drops.
    const auto stall = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (sent - got > (4u << 20) && std::chrono::steady_clock::now() < stall)
      std::this_thread::yield();
    const int n = ::sendmmsg(tx, msgs, kBatch, 0);
    if (n > 0) sent += static_cast<size_t>(n) * per_msg;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (got < sent && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  receiver.join();
  ::close(rx);
  ::close(tx);
  return static_cast<double>(got.load()) / sec / 1e6;
}

}  // namespace quelt::bench
