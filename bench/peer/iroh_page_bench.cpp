#include "iroh_page_bench.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/store_frame.hpp"
#include "bench/page_shell/page_shell.hpp"
#include "benches.hpp"
#include "peer/dispatcher.hpp"
#include "peer/iroh_call.hpp"

namespace quelt::bench {

namespace {

using peer::Json;

// The echoing peer: a dispatcher of this program, called with raw frames (no page, no Base64).
struct Echo {
  std::shared_ptr<peer::Dispatcher> d;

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

  // Sends back every frame of the stream until it ends or fails.
  void serve(const std::string &id) {
    for (;;) {
      auto frame = call({{"op", "read"}, {"id", id}});
      if (!frame || frame->header.value("eof", false)) return;
      if (!call({{"op", "write"}, {"id", id}}, frame->payload)) return;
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

}  // namespace

bool run_iroh_page(int rounds, IrohCallResult &out) {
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
    std::vector<double> big, small;
    for (int i = 0; i < rounds; ++i) {
      auto b = run_in_page(backend, transfer_script(kFrameBytes, 1));
      auto s = run_in_page(backend, transfer_script(64 * 1024, 256));
      if (!b || !s) {
        std::fprintf(stderr, "bench_peer: page transfer failed: %s\n",
                     (!b ? b.error() : s.error()).c_str());
        return;
      }
      big.push_back(static_cast<double>(kFrameBytes) / (b->get<double>() / 1e3) / 1e6);
      small.push_back(64.0 * 1024 * 256 / (s->get<double>() / 1e3) / 1e6);
    }
    out.big_frames_mb_s = median(big);
    out.small_frames_mb_s = median(small);
    out.small_frames_per_s = out.small_frames_mb_s * 1e6 / (64 * 1024);
    ok = true;
    (void)run_in_page(backend, "await window.WextalNativeShell.iroh.close(window.__benchStream);");
  });
  // The shell has gone with its endpoint: the stream ends and so does the echo.
  serving.join();
  return ok && code == 0;
}

}  // namespace quelt::bench
