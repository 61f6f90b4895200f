// Measures the invoke channel of the Chromium backend against the engine's own floor:
//   - median round trip of a small JSON call, page -> shell -> page;
//   - MiB/s of a 4 MiB body page -> shell (raw bytes) and shell -> page (Base64 JSON text);
//   - the same figures for Runtime.evaluate driven from the shell.
// Usage: quelt-bench-ipc [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/bytes.hpp"
#include "framework/application.hpp"
#include "framework/chromium/chromium_backend.hpp"

using namespace quelt;
using namespace quelt::framework;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBig = 4u << 20;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int fail(const std::string &what) {
  std::fprintf(stderr, "quelt-bench-ipc: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  async::Runtime runtime(async::RuntimeOptions{2, 2});
  const std::string big_b64 = [] {
    std::vector<std::uint8_t> bytes(kBig);
    for (std::size_t i = 0; i < kBig; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return base64_encode(bytes);
  }();

  Builder builder;
  builder.runtime(runtime);
  builder.register_scheme("quelt", [](SchemeRequest, SchemeResponder responder) {
    SchemeResponse r = text_response(200, "<!doctype html><title>bench</title>");
    r.headers = {{"Content-Type", "text/html"}};
    responder.respond(std::move(r));
  });
  builder.invoke_handler([&](const InvokeCall &call) {
    if (call.command == "ping") return call.responder.resolve(json(nullptr)), true;
    if (call.command == "sink") {
      auto *bytes = std::get_if<Bytes>(&call.body);
      return call.responder.resolve(json(bytes ? bytes->size() : 0)), true;
    }
    if (call.command == "source")
      return call.responder.resolve_json_text(json(big_b64).dump()), true;
    return false;
  });
  auto backend = std::make_shared<chromium::ChromiumBackend>(chromium::chromium_test_options());
  ApplicationContext context;
  context.identifier = "bench";
  context.access = [](const AccessQuery &) { return true; };
  auto app = builder.build(std::move(context), backend);
  if (!app) return fail(app.error());
  std::thread loop([&] { app->run(); });
  auto finish = [&](int code) {
    app->exit(0);
    loop.join();
    return code;
  };

  auto window = app->create_window({"main", "http://quelt.localhost/index.html"});
  if (!window) return finish(fail(window.error()));
  for (int i = 0; i < 200; ++i) {
    auto ready = backend->evaluate("main", "document.title === 'bench'");
    if (ready && *ready == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // Invoke channel, timed in the page.
  auto ipc = backend->evaluate("main",
                               R"((async (rounds, big) => {
    const ipc = window.__queltIpc, times = [];
    for (let i = 0; i < 10; i++) await ipc.invoke('ping', {});
    for (let i = 0; i < rounds; i++) {
      const t = performance.now(); await ipc.invoke('ping', {i}); times.push(performance.now() - t);
    }
    const bytes = new Uint8Array(big); for (let i = 0; i < big; i++) bytes[i] = i & 255;
    const up = [], down = [];
    for (let i = 0; i < 5; i++) {
      let t = performance.now(); await ipc.invoke('sink', bytes); up.push(performance.now() - t);
      t = performance.now(); const s = await ipc.invoke('source', {}); down.push(performance.now() - t);
      if (s.length < big) throw new Error('short reply');
    }
    const med = a => a.slice().sort((x, y) => x - y)[a.length >> 1];
    return {rtt: med(times), up: med(up), down: med(down)};
  }))" + std::string("(") + std::to_string(rounds) +
                                   ", " + std::to_string(kBig) + ")",
                               std::chrono::minutes(5));
  if (!ipc) return finish(fail(ipc.error()));

  // Runtime.evaluate, timed in the shell.
  std::vector<double> eval_rtt, eval_up, eval_down;
  for (int i = 0; i < rounds + 10; ++i) {
    auto t = Clock::now();
    if (!backend->evaluate("main", "1")) return finish(fail("evaluate failed"));
    if (i >= 10) eval_rtt.push_back(ms_since(t));
  }
  const std::string fill = "globalThis.__big = '" + big_b64 + "'.length";
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    if (!backend->evaluate("main", fill)) return finish(fail("evaluate failed"));
    eval_down.push_back(ms_since(t));  // shell -> page
    t = Clock::now();
    auto out = backend->evaluate("main", "'x'.repeat(" + std::to_string(big_b64.size()) + ")");
    if (!out) return finish(fail("evaluate failed"));
    eval_up.push_back(ms_since(t));  // page -> shell
  }

  const double mib = static_cast<double>(kBig) / (1 << 20);
  auto rate = [&](double ms) { return ms > 0 ? mib / (ms / 1000.0) : 0.0; };
  const json &r = *ipc;
  std::printf("rounds: %d, body: 4 MiB (Base64 text shell -> page in both cases)\n", rounds);
  std::printf("%-24s %14s %18s %18s\n", "", "round trip ms", "page->shell MiB/s",
              "shell->page MiB/s");
  std::printf("%-24s %14.3f %18.1f %18.1f\n", "invoke channel", r.value("rtt", 0.0),
              rate(r.value("up", 0.0)), rate(r.value("down", 0.0)));
  std::printf("%-24s %14.3f %18.1f %18.1f\n", "Runtime.evaluate (floor)", median(eval_rtt),
              rate(median(eval_up)), rate(median(eval_down)));
  return finish(0);
}
