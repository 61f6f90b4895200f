/*
 * Measures frame throughput between two dispatchers in one process. run_iroh_call binds both,
 * connects them and opens one stream; transfer then sends frames across it, and the medians of the
 * rates are kept. Every operation goes through Page::call, which packs a store frame, runs it and
 * unpacks the reply. The setup calls depend on their order: bind, listen, ticket, connect, a first
 * write, accept, a first read. A failed call ends the process.
 */
#include "iroh_call_bench.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/ipc_body.hpp"
#include "base/store_frame.hpp"
#include "benches.hpp"
#include "peer/iroh_call.hpp"

namespace quelt::bench {

namespace {

using peer::Json;

// One page: every call goes the way the page's goes, Base64 text both ways, or with binary
// bodies (`binary`), as a body arrives and leaves when it does not travel as text.
struct Page {
  std::shared_ptr<peer::Dispatcher> d;
  bool binary = false;

  explicit Page(bool binary_bodies) : binary(binary_bodies) {
    peer::PeerSettings s;
    s.bind_v4 = asio::ip::make_address("127.0.0.1");
    s.bind_v6.reset();
    d = peer::new_dispatcher(s);
  }

  frame::StoreFrame call(const Json &head, ByteView payload = {}) {
    if (binary) {
      const Bytes body = frame::encode_store_frame(head, payload);
      auto out = peer::iroh_call_blocking(d, ipc_body_bytes(ByteView(body)).bytes());
      if (!out) {
        std::fprintf(stderr, "iroh_call %s failed: %s\n", head.dump().c_str(), out.error().c_str());
        std::exit(1);
      }
      return std::move(frame::decode_store_frame(*out).value());
    }
    const std::string body_text = base64_encode(frame::encode_store_frame(head, payload));
    auto body = ipc_body_bytes(nlohmann::json(body_text));
    auto out = peer::iroh_call_blocking(d, body->bytes());
    if (!out) {
      std::fprintf(stderr, "iroh_call %s failed: %s\n", head.dump().c_str(), out.error().c_str());
      std::exit(1);
    }
    const std::string reply = bytes_to_json_base64(*out);
    // The reply is a JSON string, so its first and last characters are quotes: of "QUJD", 6
    // characters long, substr(1, 4) keeps QUJD.
    auto bytes = base64_decode(std::string_view(reply).substr(1, reply.size() - 2));
    return std::move(frame::decode_store_frame(*bytes).value());
  }
};

// Sends `count` frames of `size` bytes from a to b; MB/s.
double transfer(Page &a, const std::string &a_id, Page &b, const std::string &b_id,
                std::size_t size, int count) {
  const Bytes payload(size, 0x5a);
  const auto t0 = std::chrono::steady_clock::now();
  // Writing on its own thread lets the reads below start at once, so a write that has to wait for
  // the reader to take data cannot block the transfer.
  std::thread writer([&] {
    for (int i = 0; i < count; ++i) a.call({{"op", "write"}, {"id", a_id}}, payload);
  });
  for (int i = 0; i < count; ++i) {
    auto r = b.call({{"op", "read"}, {"id", b_id}});
    if (r.payload.size() != size) {
      std::fprintf(stderr, "frame of %zu bytes, expected %zu\n", r.payload.size(), size);
      std::exit(1);
    }
  }
  writer.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // One frame of 32 MiB in 0.1 s gives 33554432 / 0.1 / 1e6, about 335.5 MB/s.
  return static_cast<double>(size) * count / s / 1e6;
}

}  // namespace

IrohCallResult run_iroh_call(int rounds, bool binary_bodies) {
  Page a(binary_bodies), b(binary_bodies);
  Bytes ka(32, 1), kb(32, 2);
  a.call({{"op", "bind"}, {"mdns", false}, {"lanOnly", true}}, ka);
  b.call({{"op", "bind"}, {"mdns", false}, {"lanOnly", true}}, kb);
  b.call({{"op", "listen"}});
  const std::string ticket = b.call({{"op", "ticket"}}).header["ticket"].get<std::string>();
  const std::string a_id =
      a.call({{"op", "connect"}, {"peer", ticket}}).header["id"].get<std::string>();
  a.call({{"op", "write"}, {"id", a_id}});  // opens the stream toward b
  const std::string b_id = b.call({{"op", "accept"}}).header["id"].get<std::string>();
  // Takes the empty frame written above; left in the stream, it would be the first one transfer
  // reads and would fail its size check.
  b.call({{"op", "read"}, {"id", b_id}});

  IrohCallResult r;
  std::vector<double> big, small;
  for (int i = 0; i < rounds; ++i) {
    big.push_back(transfer(a, a_id, b, b_id, kFrameBytes, 1));
    // 256 frames of 64 KiB move 16 MiB a round, so the cost per call weighs far more here than
    // with the single big frame.
    small.push_back(transfer(a, a_id, b, b_id, 64 * 1024, 256));
  }
  r.big_frames_mb_s = median(big);
  r.small_frames_mb_s = median(small);
  // At 655.36 MB/s this is 655360000 / 65536 = 10000 frames a second.
  r.small_frames_per_s = r.small_frames_mb_s * 1e6 / (64 * 1024);
  return r;
}

}  // namespace quelt::bench
