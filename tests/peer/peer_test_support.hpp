// Helpers for peer core tests: a page that drives a Dispatcher through iroh_call exactly as
// the page does (store frame, Base64 body, Base64 reply), dispatchers bound to loopback only,
// a raw QUIC endpoint that plays the remote peer, and stand-ins for the multicast-DNS
// services.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/async/runtime.hpp"
#include "base/async/sleep.hpp"
#include "base/async/task.hpp"
#include "base/bytes.hpp"
#include "base/ipc_body.hpp"
#include "base/store_frame.hpp"
#include "peer/dispatcher.hpp"
#include "peer/frame.hpp"
#include "peer/iroh_call.hpp"
#include "tests/transport/test_support.hpp"
#include "transport/endpoint.hpp"

namespace quelt::peer::testing {

using namespace std::chrono_literals;

// Multicast DNS that is never available: nothing reaches the machine's real interfaces.
inline LanServices no_lan_services() {
  LanServices s;
  s.mdns_lookup = [](const transport::Endpoint &) -> Result<std::shared_ptr<MdnsLookup>> {
    return make_error("no multicast DNS in this test");
  };
  s.browse = [](std::string_view) -> Result<std::shared_ptr<DnsSdBrowser>> {
    return make_error("no DNS-SD in this test");
  };
  return s;
}

inline PeerSettings loopback_settings() {
  PeerSettings s;
  s.bind_v4 = asio::ip::make_address("127.0.0.1");
  s.bind_v6.reset();
  s.lan = no_lan_services();
  return s;
}

inline Bytes key_bytes(std::uint8_t seed) {
  Bytes k(32);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 29 + i * 11);
  return k;
}

inline std::string id_text_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> raw{};
  auto k = key_bytes(seed);
  std::copy(k.begin(), k.end(), raw.begin());
  return transport::SecretKey(raw).public_key().to_text();
}

struct Reply {
  Json head;
  Bytes payload;
};

// A page calling iroh_call on one dispatcher.
class Page {
 public:
  explicit Page(PeerSettings settings = loopback_settings())
      : dispatcher(new_dispatcher(std::move(settings))) {}

  // The request as the page sends it: a store frame, as a JSON string of Base64 text.
  static nlohmann::json body(const Json &head, ByteView payload = {}) {
    return nlohmann::json(base64_encode(frame::encode_store_frame(head, payload)));
  }

  // Runs the call; the reply frame, or the rejection text.
  Result<Reply> call_body(const nlohmann::json &body) {
    auto bytes = ipc_body_bytes(body);
    if (!bytes) return std::move(bytes).take_error();
    auto out = iroh_call_blocking(dispatcher, bytes->bytes());
    if (!out) return std::move(out).take_error();
    // Back as the page sees it: the JSON string of the Base64 text.
    auto text = nlohmann::json::parse(bytes_to_json_base64(*out)).get<std::string>();
    auto decoded = base64_decode(text);
    if (!decoded) return make_error("reply is not Base64");
    auto frame = frame::decode_store_frame(*decoded);
    if (!frame) return make_error("reply is not a frame: " + frame.error());
    return Reply{std::move(frame->header), std::move(frame->payload)};
  }
  Result<Reply> call(const Json &head, ByteView payload = {}) {
    return call_body(body(head, payload));
  }
  // The same call on a thread of its own.
  std::future<Result<Reply>> call_async(Json head, Bytes payload = {}) {
    return std::async(std::launch::async,
                      [this, head = std::move(head), payload = std::move(payload)] {
                        return call(head, payload);
                      });
  }

  // Shorthands that fail the test when the call fails.
  Reply ok(const Json &head, ByteView payload = {}) {
    auto r = call(head, payload);
    EXPECT_TRUE(r.ok()) << head.dump() << ": " << (r.ok() ? "" : r.error());
    if (!r) return Reply{Json(), {}};
    return std::move(r).value();
  }
  std::string error(const Json &head, ByteView payload = {}) {
    auto r = call(head, payload);
    EXPECT_FALSE(r.ok()) << head.dump() << " answered " << (r.ok() ? r->head.dump() : "");
    return r.ok() ? std::string() : r.error();
  }

  Reply bind(std::uint8_t seed, Json extra = Json::object()) {
    Json head = {{"op", "bind"}, {"mdns", false}, {"lanOnly", true}};
    for (auto &[k, v] : extra.items()) head[k] = v;
    return ok(head, key_bytes(seed));
  }
  std::string ticket() { return ok({{"op", "ticket"}}).head["ticket"].get<std::string>(); }
  std::string connect(const std::string &peer, const std::string &alpn = "") {
    Json head = {{"op", "connect"}, {"peer", peer}};
    if (!alpn.empty()) head["alpn"] = alpn;
    return ok(head).head.value("id", "");
  }
  void write(const std::string &id, ByteView payload) {
    ok({{"op", "write"}, {"id", id}}, payload);
  }
  Reply read(const std::string &id) { return ok({{"op", "read"}, {"id", id}}); }

  std::shared_ptr<BoundEndpoint> bound() {
    auto d = dispatcher;
    auto task = async::spawn_on(async::runtime().workers(), [d] { return d->current(); });
    auto r = task.wait();
    return r.ok() ? *r : nullptr;
  }

  std::shared_ptr<Dispatcher> dispatcher;
};

inline Json eof(bool value) {
  return Json{{"eof", value}};
}

// Runs a coroutine on the runtime's workers and waits at most `limit` for it (generous: a
// busy machine with sanitizers is slow, and the limit only ends a run that hangs).
template <class F>
auto run(F make, std::chrono::milliseconds limit = 90s) {
  auto task = async::spawn_on(async::runtime().workers(), std::move(make));
  auto r = task.wait_for(limit);
  if (!r) throw std::runtime_error("test coroutine did not finish in time");
  return std::move(*r);
}

// A raw QUIC endpoint on 127.0.0.1 that plays the remote peer.
inline transport::Endpoint raw_endpoint(std::uint8_t seed, std::vector<std::string> alpns) {
  transport::EndpointOptions o;
  std::array<std::uint8_t, 32> raw{};
  auto k = key_bytes(seed);
  std::copy(k.begin(), k.end(), raw.begin());
  o.secret_key = transport::SecretKey(raw);
  o.alpns = std::move(alpns);
  o.bind_v4 = asio::ip::make_address("127.0.0.1");
  o.bind_v6.reset();
  auto ep = transport::Endpoint::bind(std::move(o));
  if (!ep) throw std::runtime_error("raw bind failed: " + ep.error());
  return *ep;
}

inline transport::EndpointAddr addr_of(const transport::Endpoint &ep) {
  return transport::EndpointAddr{ep.id(), std::nullopt, ep.bound_sockets()};
}

inline std::string ticket_of(const transport::Endpoint &ep) {
  return transport::ticket_text(addr_of(ep));
}

// The address of a bound page's endpoint (its loopback socket).
inline transport::EndpointAddr addr_of(Page &page) {
  return addr_of(page.bound()->endpoint);
}

using transport::testing::accept_one;
using transport::testing::read_exact;

// One frame from a raw stream; nothing at its end.
inline asio::awaitable<Result<std::optional<Bytes>>> read_frame(transport::RecvStream r) {
  std::array<std::uint8_t, 4> prefix{};
  auto got = co_await read_exact(r, prefix);
  if (!got) co_return std::move(got).take_error();
  if (!*got) co_return std::optional<Bytes>();
  Bytes body(frame_length(prefix));
  got = co_await read_exact(r, body);
  if (!got) co_return std::move(got).take_error();
  if (!*got) co_return std::optional<Bytes>();
  co_return std::optional<Bytes>(std::move(body));
}

// Bytes that differ from frame to frame.
inline Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto &b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace quelt::peer::testing
