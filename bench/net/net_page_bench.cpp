/*
 * Measures how fast a page of the running shell reads an event stream, checking bytes of each
 * event while it reads. run_stream_page starts the shell once; each round builds a script with
 * round_script, has run_in_page run it and collects the time and piece count it returns. The
 * rounds share one page, so what the first one learns about the origin is there for the later
 * ones. The results are printed only after the shell has ended and every round has passed.
 */
#include "net_page_bench.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/page_shell/page_shell.hpp"
#include "event_stream.hpp"

namespace quelt::bench {

namespace {

// One read of the stream in the page: its time from the fetch to the end of the body, the
// bytes and the pieces the page's reader got. The first round also learns that the origin
// goes through the shell (its own fetch is refused for want of CORS headers).
std::string round_script(const std::string &url, std::size_t mib) {
  // An event starts with "data: " and its index in eight decimal digits: for i = 42, r = 12 gives
  // 48 + 4 and r = 13 gives 48 + 2, so the digits read 00000042. Positions count from the start of
  // the stream, so a piece may begin or end inside an event.
  return "const URL_ = " + nlohmann::json(url).dump() + ", TOTAL = " + std::to_string(mib << 20) +
         ", EVENT = " + std::to_string(kEventBytes) +
         R"JS(;
  const START = [100, 97, 116, 97, 58, 32];  // "data: "
  // The byte at offset r of event i, at the places that are checked.
  const expected = (i, r) => r < 6 ? START[r] : r < 14 ? 48 + Math.floor(i / 10 ** (13 - r)) % 10
                                                       : r >= EVENT - 2 ? 10 : 120;
  const PLACES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 32768, EVENT - 2, EVENT - 1];
  function check(piece, at) {
    const end = at + piece.length;
    for (let i = Math.floor(at / EVENT); i * EVENT < end; i++)
      for (const r of PLACES) {
        const pos = i * EVENT + r;
        if (pos >= at && pos < end && piece[pos - at] !== expected(i, r))
          throw new Error("byte " + pos + " is " + piece[pos - at] + ", not " + expected(i, r));
      }
  }
  const t = performance.now();
  const response = await fetch(URL_, { cache: "no-store" });
  if (response.status !== 200) throw new Error("status " + response.status);
  const reader = response.body.getReader();
  let at = 0, pieces = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    check(value, at);
    at += value.length;
    pieces++;
  }
  const ms = performance.now() - t;
  if (at !== TOTAL) throw new Error("the page read " + at + " bytes of " + TOTAL);
  return { ms, pieces };
)JS";
}

}  // namespace

bool run_stream_page(const std::string &url, std::size_t mib, int rounds) {
  std::vector<double> ms;
  std::vector<int> pieces;
  // Stays false when a round fails: the early return only ends the callback, and the shell can
  // still exit with 0.
  bool ok = false;
  const int code = run_shell_page([&](framework::chromium::ChromiumBackend &backend) {
    for (int round = 0; round < rounds; ++round) {
      auto r = run_in_page(backend, round_script(url, mib));
      if (!r) {
        std::fprintf(stderr, "net_bench: the page failed: %s\n", r.error().c_str());
        return;
      }
      ms.push_back((*r)["ms"].get<double>());
      pieces.push_back((*r)["pieces"].get<int>());
    }
    ok = true;
  });
  if (!ok || code != 0) return false;
  std::printf("streamed body through the page of the running shell, %zu MiB event stream:\n", mib);
  for (std::size_t i = 0; i < ms.size(); ++i)
    std::printf("  round %zu%s %8.3f s  %8.1f MiB/s  (%d pieces)\n", i + 1,
                i == 0 ? " (learns the origin)" : "                   ", ms[i] / 1e3,
                static_cast<double>(mib) / (ms[i] / 1e3), pieces[i]);
  if (ms.size() > 1) {
    std::vector<double> later(ms.begin() + 1, ms.end());
    std::sort(later.begin(), later.end());
    // With 5 rounds, 4 times remain and index 2 picks the third smallest, the slower of the middle
    // two.
    const double median = later[later.size() / 2];
    std::printf("  median of rounds 2..%zu  %8.1f MiB/s\n", ms.size(),
                static_cast<double>(mib) / (median / 1e3));
  }
  return true;
}

}  // namespace quelt::bench
