// Measures the invoke channel of the Chromium backend against the engine's own floor:
//   - median and 99th percentile round trip of a small JSON call, page -> shell -> page;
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
#include "tests/support/eventually.hpp"

using namespace quelt;
using namespace quelt::framework;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The raw body size for both directions; as Base64 text the same body is 5,592,408 characters,
// since each started group of 3 bytes becomes 4.
constexpr std::size_t kBig = 4u << 20;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}
double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Returns the exit code 1, so that a caller can report and leave in one expression.
int fail(const std::string &what) {
  std::fprintf(stderr, "quelt-bench-ipc: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  // Text that is not a number reads as 0 and so becomes 5 rounds.
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  async::Runtime runtime(async::RuntimeOptions{2, 2});
  const std::string big_b64 = [] {
    std::vector<std::uint8_t> bytes(kBig);
    for (std::size_t i = 0; i < kBig; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return base64_encode(bytes);
  }();
  // The reply's JSON text is written once: the figures are the channel's, not the command's.
  const std::string big_json = json(big_b64).dump();

  Builder builder;
  builder.runtime(runtime);
  // Answers every request of the scheme with the same small page; its title is what the wait below
  // looks for.
  builder.register_scheme("quelt", [](SchemeRequest, SchemeResponder responder) {
    SchemeResponse r = text_response(200, "<!doctype html><title>bench</title>");
    r.headers = {{"Content-Type", "text/html"}};
    responder.respond(std::move(r));
  });
  // True tells that the command was answered here, false that its name is unknown. The lambda
  // refers to big_json in main's frame, so the application must have stopped before main returns.
  builder.invoke_handler([&](const InvokeCall &call) {
    if (call.command == "ping") return call.responder.resolve(json(nullptr)), true;
    if (call.command == "sink") {
      // Only the byte count goes back, so the sink figure is that of the upload; a body that did
      // not arrive as raw bytes is answered with 0.
      auto *bytes = std::get_if<Bytes>(&call.body);
      return call.responder.resolve(json(bytes ? bytes->size() : 0)), true;
    }
    if (call.command == "source") return call.responder.resolve_json_text(big_json), true;
    return false;
  });
  auto backend = std::make_shared<chromium::ChromiumBackend>(chromium::chromium_test_options());
  ApplicationContext context;
  context.identifier = "bench";
  context.access = [](const AccessQuery &) { return true; };
  auto app = builder.build(std::move(context), backend);
  if (!app) return fail(app.error());
  // The application loop gets its own thread because main blocks in evaluate during the
  // measurements.
  std::thread loop([&] { app->run(); });
  // From here on each return has to pass through this: destroying a thread that is still joinable
  // ends the program, and the join returns only once the loop has been told to exit.
  auto finish = [&](int code) {
    app->exit(0);
    loop.join();
    return code;
  };

  auto window = app->create_window({"main", "http://quelt.localhost/index.html"});
  if (!window) return finish(fail(window.error()));
  // Evaluating can fail while the page is still loading, so a failure counts as not ready yet and
  // is tried again.
  testing_support::eventually(
      [&] {
        auto ready = backend->evaluate("main", "document.title === 'bench'");
        return ready && *ready == true;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(25));

  // The two roads take turns, a block of each at a time, so that a machine whose load changes
  // during the run weighs on both alike. The invoke channel is timed in the page, the floor in
  // the shell.
  if (!backend->evaluate("main", R"((async () => {
    window.__bench = {bytes: new Uint8Array()" +
                                     std::to_string(kBig) + R"()};
    for (let i = 0; i < __bench.bytes.length; i++) __bench.bytes[i] = i & 255;
    for (let i = 0; i < 10; i++) await window.__queltIpc.invoke('ping', {});
  })())"))
    return finish(fail("the page did not start"));
  std::vector<double> ipc_rtt, ipc_up, ipc_down, eval_rtt, eval_up, eval_down;
  auto take = [](const json &list, std::vector<double> &into) {
    for (const auto &v : list) into.push_back(v.get<double>());
  };
  constexpr int kBlock = 10;
  // Rounds are taken in whole blocks, so 25 asked rounds give 30 samples on each road.
  for (int done = 0; done < rounds; done += kBlock) {
    // One evaluate carries the whole block and the page times each ping by itself, so the cost of
    // the evaluate stays out of the invoke figures.
    auto block = backend->evaluate("main", R"((async (n) => {
      const times = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now(); await window.__queltIpc.invoke('ping', {i}); times.push(performance.now() - t);
      }
      return times;
    })()" + std::to_string(kBlock) + ")");
    if (!block) return finish(fail(block.error()));
    take(*block, ipc_rtt);
    for (int i = 0; i < kBlock; ++i) {
      auto t = Clock::now();
      if (!backend->evaluate("main", "1")) return finish(fail("evaluate failed"));
      eval_rtt.push_back(ms_since(t));
    }
  }
  // Base64 text has no quotes or backslashes, so it can stand in a JavaScript string as it is. The
  // trailing .length makes the result a number, which keeps the body from travelling back as well.
  const std::string fill = "globalThis.__big = '" + big_b64 + "'.length";
  for (int i = 0; i < 5; ++i) {
    // The calls are awaited one after the other, so upload and download never overlap. The reply
    // is the Base64 text, longer than the raw bytes, so the length check catches only a truncated
    // answer.
    auto bulk = backend->evaluate("main", R"((async () => {
      const ipc = window.__queltIpc;
      let t = performance.now(); await ipc.invoke('sink', __bench.bytes); const up = performance.now() - t;
      t = performance.now(); const s = await ipc.invoke('source', {}); const down = performance.now() - t;
      if (s.length < __bench.bytes.length) throw new Error('short reply');
      return [up, down];
    })())",
                                  std::chrono::minutes(2));
    if (!bulk) return finish(fail(bulk.error()));
    ipc_up.push_back((*bulk)[0].get<double>());
    ipc_down.push_back((*bulk)[1].get<double>());
    auto t = Clock::now();
    if (!backend->evaluate("main", fill)) return finish(fail("evaluate failed"));
    eval_down.push_back(ms_since(t));  // shell -> page
    t = Clock::now();
    // The page builds the text itself, so the request stays short and only the answer is large,
    // with the same length as the Base64 body sent the other way.
    auto out = backend->evaluate("main", "'x'.repeat(" + std::to_string(big_b64.size()) + ")");
    if (!out) return finish(fail("evaluate failed"));
    eval_up.push_back(ms_since(t));  // page -> shell
  }

  const double mib = static_cast<double>(kBig) / (1 << 20);
  // Rates count the raw 4 MiB even where Base64 text crosses: 20 ms gives 4 / 0.02 = 200 MiB/s. A
  // median of zero gives 0 instead of a division by zero.
  auto rate = [&](double ms) { return ms > 0 ? mib / (ms / 1000.0) : 0.0; };
  std::printf("rounds: %d, body: 4 MiB (Base64 text shell -> page in both cases)\n", rounds);
  std::printf("%-24s %14s %10s %18s %18s\n", "", "round trip ms", "p99 ms", "page->shell MiB/s",
              "shell->page MiB/s");
  std::printf("%-24s %14.3f %10.3f %18.1f %18.1f\n", "invoke channel", median(ipc_rtt),
              percentile(ipc_rtt, 0.99), rate(median(ipc_up)), rate(median(ipc_down)));
  std::printf("%-24s %14.3f %10.3f %18.1f %18.1f\n", "Runtime.evaluate (floor)", median(eval_rtt),
              percentile(eval_rtt, 0.99), rate(median(eval_up)), rate(median(eval_down)));
  const double ratio = median(eval_rtt) > 0 ? median(ipc_rtt) / median(eval_rtt) : 0;
  std::printf("small call / floor: %.2fx\n", ratio);
  return finish(0);
}
