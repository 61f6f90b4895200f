/*
 * Opens a UDP socket, finds out whether the kernel does segmentation offload in each direction,
 * and moves datagrams in batches. send() passes a run of equal-sized datagrams to the kernel in
 * one sendmsg; receive_ready() reads batches into rx_ and calls back per datagram. open() must
 * succeed first, as it sizes rx_ and sets gso_. A segmented send refused with EIO clears gso_, so
 * a caller has to look at gso() before each batch rather than once.
 */
#include "transport/detail/udp_socket.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>
#include <cerrno>
#include <cstring>

#include "transport/detail/clock.hpp"

#ifndef UDP_GRO
#define UDP_GRO 104
#endif
#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace quelt::transport::detail {

Status UdpSocket::open(const asio::ip::udp::endpoint &bind_addr) {
  asio::error_code ec;
  sock_.open(bind_addr.protocol(), ec);
  if (ec) return make_error("cannot open UDP socket: " + ec.message());
  // An IPv6 socket leaves IPv4 alone, so a second socket can bind the same port for IPv4.
  if (bind_addr.address().is_v6()) sock_.set_option(asio::ip::v6_only(true), ec);
  // Large buffers keep bursts of a fast sender from being dropped by the kernel.
  sock_.set_option(asio::socket_base::receive_buffer_size(4 << 20), ec);
  sock_.set_option(asio::socket_base::send_buffer_size(4 << 20), ec);
  ec.clear();
  sock_.bind(bind_addr, ec);
  if (ec) {
    asio::error_code ignore;
    sock_.close(ignore);
    return make_error("cannot bind UDP socket on " + bind_addr.address().to_string() + ": " +
                      ec.message());
  }
  sock_.non_blocking(true, ec);
  // Read back after the bind, which picks a port when bind_addr has port 0.
  local_ = sock_.local_endpoint(ec);
  // Setting a segment size shows whether the kernel knows GSO. It goes back to 0 at once because
  // it would otherwise apply to later sends too; send() gives the size per call.
  int seg = 1200;
  gso_ = ::setsockopt(sock_.native_handle(), SOL_UDP, UDP_SEGMENT, &seg, sizeof seg) == 0;
  if (gso_) {
    seg = 0;
    ::setsockopt(sock_.native_handle(), SOL_UDP, UDP_SEGMENT, &seg, sizeof seg);
  }
  // GRO: the kernel may hand over many datagrams from one sender as one buffer with their
  // segment size (on loopback a GSO batch arrives whole); receive_ready splits it again.
  int on = 1;
  gro_ = ::setsockopt(sock_.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  rx_.resize(kBatch * kSlot);
  return {};
}

void UdpSocket::close() {
  asio::error_code ec;
  sock_.close(ec);
}

bool UdpSocket::send(const asio::ip::udp::endpoint &to, const uint8_t *data, size_t len,
                     size_t segment) {
  if (!sock_.is_open()) return true;
  iovec iov{const_cast<uint8_t *>(data), len};
  msghdr m{};
  m.msg_name = const_cast<void *>(static_cast<const void *>(to.data()));
  m.msg_namelen = static_cast<socklen_t>(to.size());
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(uint16_t))]{};
  // With len 3000 and segment 1200 the kernel sends 1200, 1200 and 600 bytes. Without gso_ all of
  // len goes out as one datagram.
  if (segment > 0 && len > segment && gso_) {
    m.msg_control = cbuf;
    m.msg_controllen = sizeof cbuf;
    cmsghdr *cm = CMSG_FIRSTHDR(&m);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t s = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(cm), &s, sizeof s);
  }
  ssize_t rv;
  do rv = ::sendmsg(sock_.native_handle(), &m, 0);
  while (rv < 0 && errno == EINTR);
  if (rv < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (rv < 0 && errno == EIO && m.msg_control) gso_ = false;  // GSO refused by the device
  return true;
}

void UdpSocket::receive_ready(const OnDatagram &on, int max_rounds) {
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  sockaddr_storage from[kBatch];
  alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(int))];
  for (int round = 0; round < max_rounds && sock_.is_open(); ++round) {
    for (size_t i = 0; i < kBatch; ++i) {
      iovs[i] = {rx_.data() + i * kSlot, kSlot};
      // Reset each round, because recvmmsg overwrites the name and control lengths and the flags.
      std::memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_control = control[i];
      msgs[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    int n;
    do n = ::recvmmsg(sock_.native_handle(), msgs, kBatch, MSG_DONTWAIT, nullptr);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    const uint64_t received_at = now_ns();
    for (int i = 0; i < n; ++i) {
      const auto &h = msgs[i].msg_hdr;
      if (h.msg_flags & MSG_TRUNC) continue;  // larger than any datagram we take
      if (from[i].ss_family != AF_INET && from[i].ss_family != AF_INET6) continue;
      asio::ip::udp::endpoint ep;
      const size_t alen =
          from[i].ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      std::memcpy(ep.data(), &from[i], alen);
      // Without a GRO size the buffer is one datagram. With msg_len 3000 and gso_size 1200 the
      // loop below reports 1200, 1200 and 600 bytes; an empty datagram is not reported.
      size_t segment = msgs[i].msg_len;
      for (cmsghdr *cm = CMSG_FIRSTHDR(&h); cm; cm = CMSG_NXTHDR(const_cast<msghdr *>(&h), cm))
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
          int gso_size = 0;
          std::memcpy(&gso_size, CMSG_DATA(cm), sizeof gso_size);
          if (gso_size > 0) segment = static_cast<size_t>(gso_size);
        }
      const uint8_t *base = rx_.data() + i * kSlot;
      for (size_t off = 0; off < msgs[i].msg_len; off += segment) {
        on(ep, base + off, std::min<size_t>(segment, msgs[i].msg_len - off), received_at);
        // The callback may close the socket, and then the rest of the batch is dropped.
        if (!sock_.is_open()) return;
      }
    }
    // A short batch means the queue had run empty, so another recvmmsg is saved.
    if (static_cast<size_t>(n) < kBatch) return;
  }
}

}  // namespace quelt::transport::detail
