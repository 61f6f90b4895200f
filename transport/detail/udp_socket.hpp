// A non-blocking UDP socket with batched I/O: sends many equal-sized datagrams in one call
// with UDP GSO, and receives up to 16 buffers per recvmmsg, each of them one datagram or,
// with UDP GRO, a run of datagrams of one sender split again here.
#pragma once

#include <asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/result.hpp"

namespace quelt::transport::detail {

class UdpSocket {
 public:
  static constexpr size_t kBatch = 16;
  static constexpr size_t kSlot = 65536;  // one GRO buffer

  explicit UdpSocket(asio::io_context &io) : sock_(io) {}
  Status open(const asio::ip::udp::endpoint &bind_addr);
  void close();
  bool is_open() const { return sock_.is_open(); }

  const asio::ip::udp::endpoint &local() const { return local_; }
  bool gso() const { return gso_; }
  asio::ip::udp::socket &asio_socket() { return sock_; }

  // Sends `len` bytes; with `segment` > 0 and `len` > `segment` as GSO segments of that size.
  // false: the socket would block (the caller keeps the data). Other errors drop the data
  // (QUIC recovers from loss).
  bool send(const asio::ip::udp::endpoint &to, const uint8_t *data, size_t len, size_t segment);

  // Reads what is queued, at most `max_rounds` batches; calls `on` per datagram, with the
  // time its batch was read (now_ns(), one clock read per batch).
  using OnDatagram = std::function<void(const asio::ip::udp::endpoint &from, const uint8_t *data,
                                        size_t len, uint64_t received_at)>;
  void receive_ready(const OnDatagram &on, int max_rounds);

 private:
  asio::ip::udp::socket sock_;
  asio::ip::udp::endpoint local_;
  bool gso_ = false;
  bool gro_ = false;
  std::vector<uint8_t> rx_;
};

}  // namespace quelt::transport::detail
