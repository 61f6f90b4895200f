#include "iroh_page_bench.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/async/task.hpp"
#include "base/store_frame.hpp"
#include "bench/page_shell/page_shell.hpp"
#include "benches.hpp"
#include "peer/dispatcher.hpp"
#include "peer/iroh_call.hpp"

namespace quelt::bench {

namespace {

using peer::Json;

// The echoing peer: a dispatcher of this program whose ops are called directly, as iroh_call
// would run them once the frame is read (no page, no Base64, no frame built around a payload
// it sends back). Its own time, the wall time of its ops, is counted apart.
struct Echo {
  std::shared_ptr<peer::Dispatcher> d;
  std::atomic<std::int64_t> busy_us{0};

  Echo() {
    peer::PeerSettings s;
    s.bind_v4 = asio::ip::make_address("127.0.0.1");
    s.bind_v6.reset();
    d = peer::new_dispatcher(s);
  }

  Result<frame::StoreFrame> call(const Json &head, ByteView payload = {}) {
    auto out = peer::iroh_call_blocking(d, frame::encode_store_frame(head, payload));
    if (!out) return std::move(out).take_error();
    return frame::decode_store_frame(*out);
  }

  Result<peer::OpReply> op(const std::string &name, const Json &head, ByteView payload = {}) {
    auto task = async::spawn_on(d->executor(), [this, &name, &head, payload]() {
      return d->dispatch(name, head, payload);
    });
    auto outcome = task.wait();
    if (!outcome) return std::move(outcome).take_error();
    return std::move(outcome).value();
  }

  // Sends back every frame of the stream until it ends or fails. The time a read waits for the
  // page's frame to arrive is not the echo's: only from the frame's first bytes on is its read
  // counted (the read of a frame whose bytes are all there is the copy out of the stream).
  void serve(const std::string &id) {
    const Json read_head = {{"op", "read"}, {"id", id}}, write_head = {{"op", "write"}, {"id", id}};
    for (;;) {
      auto reply = op("read", read_head);
      if (!reply || !reply->frame) return;
      const auto t0 = std::chrono::steady_clock::now();
      auto frame = frame::decode_store_frame_view(*reply->frame);
      if (!frame) return;
      if (!op("write", write_head, frame->payload)) return;
      busy_us += std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - t0)
                     .count();
    }
  }
};

// Binds on loopback only (no multicast DNS, no relay), dials the echoing peer and opens the
// stream. The bind goes as the page's frame call sends it (WextalNativeShell.iroh.bind has no
// switch for a LAN-only bind).
std::string connect_script(const std::string &ticket) {
  return R"JS(
  const iroh = window.WextalNativeShell.iroh;
  const head = new TextEncoder().encode(JSON.stringify({ op: "bind", mdns: false, lanOnly: true }));
  const key = crypto.getRandomValues(new Uint8Array(32));
  const frame = new Uint8Array(4 + head.length + key.length);
  new DataView(frame.buffer).setUint32(0, head.length, true);
  frame.set(head, 4);
  frame.set(key, 4 + head.length);
  await window.__queltIpc.invoke("iroh_call", frame.toBase64());
  const out = await iroh.connect(")JS" +
         ticket + R"JS(", "quelt/bench");
  await iroh.write(out.id, new Uint8Array(0));
  await iroh.read(out.id);
  window.__benchStream = out.id;
  return true;
)JS";
}

// Sends `count` frames of `size` bytes and reads each back; milliseconds.
std::string transfer_script(std::size_t size, int count) {
  return R"JS(
  const iroh = window.WextalNativeShell.iroh, id = window.__benchStream;
  const size = )JS" +
         std::to_string(size) + ", count = " + std::to_string(count) + R"JS(;
  const payload = new Uint8Array(size).fill(0x5a);
  const t = performance.now();
  const writing = (async () => { for (let i = 0; i < count; i++) await iroh.write(id, payload); })();
  for (let i = 0; i < count; i++) {
    const frame = await iroh.read(id);
    if (frame === null || frame.length !== size) throw new Error("frame of " + (frame && frame.length));
  }
  await writing;
  return performance.now() - t;
)JS";
}

// One frame of `size` bytes written, then read back, one step after the other; the page's own
// work timed apart from the invoke round trips: {build, write, read, decode} in milliseconds.
// The page's work is that of WextalNativeShell.iroh (the frame it builds and sends as bytes;
// the Base64 text of the reply frame it decodes, and the payload it copies out), redone here on
// the same sizes.
std::string steps_script(std::size_t size) {
  return R"JS(
  const iroh = window.WextalNativeShell.iroh, id = window.__benchStream;
  const payload = new Uint8Array()JS" +
         std::to_string(size) + R"JS().fill(0x5a);
  const t0 = performance.now();
  const head = new TextEncoder().encode(JSON.stringify({ id, op: "write" }));
  const frame = new Uint8Array(4 + head.length + payload.length);
  new DataView(frame.buffer).setUint32(0, head.length, true);
  frame.set(head, 4);
  frame.set(payload, 4 + head.length);
  const t1 = performance.now();
  await iroh.write(id, payload);
  const t2 = performance.now();
  const back = await iroh.read(id);
  const t3 = performance.now();
  const text = frame.toBase64();
  const t4 = performance.now();
  const bytes = Uint8Array.fromBase64(text);
  new TextDecoder().decode(bytes.subarray(4, 4 + head.length));
  bytes.subarray(4 + head.length).slice();
  const t5 = performance.now();
  if (back === null || back.length !== payload.length) throw new Error("frame of " + (back && back.length));
  return { build: t1 - t0, write: t2 - t1, read: t3 - t2, decode: t5 - t4 };
)JS";
}

}  // namespace

namespace {

// Medians of the page's steps over the rounds.
PageSteps median_steps(const std::vector<nlohmann::json> &runs) {
  auto of = [&](const char *key) {
    std::vector<double> v;
    for (const auto &r : runs) v.push_back(r.value(key, 0.0));
    return median(v);
  };
  return {of("build"), of("write"), of("read"), of("decode")};
}

}  // namespace

bool run_iroh_page(int rounds, PageRoadResult &out) {
  Echo echo;
  Bytes key(32, 3);
  std::string ticket;
  if (!echo.call({{"op", "bind"}, {"mdns", false}, {"lanOnly", true}}, key) ||
      !echo.call({{"op", "listen"}, {"alpn", "quelt/bench"}})) {
    std::fprintf(stderr, "bench_peer: the echoing peer did not start\n");
    return false;
  }
  if (auto t = echo.call({{"op", "ticket"}}); t) ticket = t->header.value("ticket", "");
  std::thread serving([&] {
    auto in = echo.call({{"op", "accept"}, {"alpn", "quelt/bench"}});
    if (in) echo.serve(in->header.value("id", ""));
  });
  bool ok = false;
  const int code = run_shell_page([&](framework::chromium::ChromiumBackend &backend) {
    if (auto c = run_in_page(backend, connect_script(ticket), std::chrono::seconds(60)); !c) {
      std::fprintf(stderr, "bench_peer: the page did not connect: %s\n", c.error().c_str());
      return;
    }
    std::vector<double> big, mid, small, echo_ms;
    std::vector<nlohmann::json> big_steps, mid_steps;
    for (int i = 0; i < rounds; ++i) {
      const auto echo_before = echo.busy_us.load();
      auto b = run_in_page(backend, transfer_script(kFrameBytes, 1));
      const auto echo_after = echo.busy_us.load();
      auto m = run_in_page(backend, transfer_script(kMidFrameBytes, 8));
      auto s = run_in_page(backend, transfer_script(64 * 1024, 256));
      auto bs = run_in_page(backend, steps_script(kFrameBytes));
      auto ms = run_in_page(backend, steps_script(kMidFrameBytes));
      for (const auto *r : {&b, &m, &s, &bs, &ms}) {
        if (!*r) {
          std::fprintf(stderr, "bench_peer: page transfer failed: %s\n", r->error().c_str());
          return;
        }
      }
      big.push_back(static_cast<double>(kFrameBytes) / (b->get<double>() / 1e3) / 1e6);
      echo_ms.push_back(static_cast<double>(echo_after - echo_before) / 1e3);
      mid.push_back(8.0 * kMidFrameBytes / (m->get<double>() / 1e3) / 1e6);
      small.push_back(64.0 * 1024 * 256 / (s->get<double>() / 1e3) / 1e6);
      big_steps.push_back(*bs);
      mid_steps.push_back(*ms);
    }
    out.frames.big_frames_mb_s = median(big);
    out.frames.small_frames_mb_s = median(small);
    out.frames.small_frames_per_s = out.frames.small_frames_mb_s * 1e6 / (64 * 1024);
    out.mid_frames_mb_s = median(mid);
    out.echo_ms_per_big_frame = median(echo_ms);
    out.big_steps = median_steps(big_steps);
    out.mid_steps = median_steps(mid_steps);
    ok = true;
    (void)run_in_page(backend, "await window.WextalNativeShell.iroh.close(window.__benchStream);");
  });
  // The shell has gone with its endpoint: the stream ends and so does the echo.
  serving.join();
  return ok && code == 0;
}

}  // namespace quelt::bench
