// One peer of the two-namespace test: a program with one Dispatcher, driven over standard
// input and output by the test, that binds with multicast DNS, waits to see the other peer
// on the local network, listens or connects by bare id, and exchanges frames with it.
//
// Lines in:  "peer <id>", "listen", "connect", "exchange"
// Lines out: "id <id>", "seen", "ready", "ok <frames>", or "fail <reason>"
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "base/bytes.hpp"
#include "base/ipc_body.hpp"
#include "base/store_frame.hpp"
#include "peer/iroh_call.hpp"
#include "tests/support/eventually.hpp"

using namespace quelt;
using namespace quelt::peer;
using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 1000;

struct Reply {
  Json head;
  Bytes payload;
};

std::shared_ptr<Dispatcher> g_dispatcher;

// As the page sends it: a store frame in a JSON string of Base64 text.
Result<Reply> call(const Json &head, ByteView payload = {}) {
  auto body =
      ipc_body_bytes(nlohmann::json(base64_encode(frame::encode_store_frame(head, payload))));
  if (!body) return std::move(body).take_error();
  auto out = iroh_call_blocking(g_dispatcher, body->bytes());
  if (!out) return std::move(out).take_error();
  auto frame = frame::decode_store_frame(*out);
  if (!frame) return std::move(frame).take_error();
  return Reply{std::move(frame->header), std::move(frame->payload)};
}

[[noreturn]] void fail(const std::string &why) {
  std::cout << "fail " << why << std::endl;
  std::exit(1);
}

Reply must(const Json &head, ByteView payload = {}) {
  auto r = call(head, payload);
  if (!r) fail(head.value("op", "?") + ": " + r.error());
  return std::move(r).value();
}

std::string next_line() {
  std::string line;
  if (!std::getline(std::cin, line)) std::exit(2);
  return line;
}

// Frame i: its size (1 byte to 1 MiB, spread over every order of magnitude) and its bytes,
// both known to the two sides from i alone.
Bytes frame_bytes(int i) {
  std::mt19937 rng(static_cast<unsigned>(i) * 7919u + 17u);
  const double exponent = std::uniform_real_distribution<double>(0.0, 20.0)(rng);
  std::size_t size = static_cast<std::size_t>(std::pow(2.0, exponent));
  if (i % 100 == 0) size = 1u << 20;
  if (i % 100 == 1) size = 0;
  Bytes out(size);
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  for (auto &b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string role = argv[1];
  const int seed = std::atoi(argv[2]);
  PeerSettings settings;
  settings.bind_v6.reset();  // multicast DNS is IPv4 only; keep the test to one family
  g_dispatcher = new_dispatcher(settings);

  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 13 + i);
  auto bound = must({{"op", "bind"}, {"mdns", true}, {"lanOnly", true}}, key);
  std::cout << "id " << bound.head["endpointId"].get<std::string>() << std::endl;

  const std::string line = next_line();
  if (line.rfind("peer ", 0) != 0) fail("expected the peer's id");
  const std::string peer = line.substr(5);

  // The other peer shows up in lanPeers once multicast DNS has found it.
  nlohmann::json last;
  const bool seen = testing_support::eventually(
      [&] {
        auto status = must({{"op", "status"}});
        if (!status.head["mdns"].get<bool>()) fail("multicast DNS is off: " + status.head.dump());
        last = status.head;
        return std::any_of(last["lanPeers"].begin(), last["lanPeers"].end(),
                           [&](const auto &id) { return id == peer; });
      },
      120s, 100ms);
  if (!seen) fail("peer not seen: " + last.dump());
  std::cout << "seen" << std::endl;

  std::string stream;
  const std::string step = next_line();
  if (step == "listen") {
    must({{"op", "listen"}});
    std::cout << "ready" << std::endl;
    auto accepted = must({{"op", "accept"}});
    if (!accepted.head.is_object()) fail("accept answered " + accepted.head.dump());
    if (accepted.head["remoteEndpointId"] != peer) fail("accepted another peer");
    stream = accepted.head["id"].get<std::string>();
  } else if (step == "connect") {
    // A bare id: the addresses come from the LAN lookups.
    auto connected = must({{"op", "connect"}, {"peer", peer}});
    if (connected.head["remoteEndpointId"] != peer) fail("connected to another peer");
    stream = connected.head["id"].get<std::string>();
    // Opens the stream toward the listener.
    must({{"op", "write"}, {"id", stream}}, Bytes{});
    std::cout << "ready" << std::endl;
  } else {
    fail("unexpected step " + step);
  }
  if (next_line() != "exchange") fail("expected exchange");

  // The connecting side sent one empty frame to open the stream; the listener drops it.
  if (step == "listen") {
    auto first = must({{"op", "read"}, {"id", stream}});
    if (!first.payload.empty()) fail("the opening frame is not empty");
  }
  // Even frames go from the listener to the connector, odd ones the other way, at once.
  const int mine = step == "listen" ? 0 : 1;
  std::string write_failure;
  std::thread writer([&] {
    for (int i = mine; i < kFrames; i += 2) {
      auto r = call({{"op", "write"}, {"id", stream}}, frame_bytes(i));
      if (!r) {
        write_failure = r.error();
        return;
      }
    }
  });
  int checked = 0;
  for (int i = 1 - mine; i < kFrames; i += 2) {
    auto r = must({{"op", "read"}, {"id", stream}});
    if (r.head["eof"] != false) fail("end of stream at frame " + std::to_string(i));
    if (r.payload != frame_bytes(i)) fail("frame " + std::to_string(i) + " differs");
    ++checked;
  }
  writer.join();
  if (!write_failure.empty()) fail("write: " + write_failure);
  std::cout << "ok " << checked << std::endl;
  // Wait until the other side has read everything before closing.
  next_line();
  must({{"op", "close"}, {"id", stream}});
  std::cout << "closed" << std::endl;
  return 0;
}
