/*
 * Times the same store workload by two routes and prints the medians side by side: frames handed
 * straight to store_call_body, and frames sent by JavaScript in the shell's page. run_store_page
 * finishes all native rounds through run_baseline before it starts the shell, then runs one
 * round_script per round and collects the numbers from its JSON result. The two sides build their
 * entries, ids and read order separately from the same constants, so a change to the workload has
 * to be made in both. The table is printed only when each page round has succeeded.
 */
#include "store_page_bench.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/store_frame.hpp"
#include "bench/page_shell/page_shell.hpp"
#include "store/store_call.hpp"
#include "store/store_registry.hpp"

namespace quelt::bench {

namespace {

using nlohmann::json;
namespace qs = quelt::store;
using Clock = std::chrono::steady_clock;
using quelt::Bytes;

// The C++ loops and the page's script both take these values. The labels printed by run_store_page
// spell out 8,192 and 4 KiB as text, so they have to change with them.
constexpr int kEntries = 8192;
constexpr int kContent = 4096;  // bytes per entry: 32 MiB in all
constexpr int kSmallReads = 200;

// The steady clock is not moved by changes of the system time, so a span can't come out negative.
double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes a copy because it sorts. The sample at index p * n is returned without interpolation: of 4
// values the median is the third smallest, and of 200 the p99 is the one at index 198. The min
// keeps p = 1 inside the vector, and an empty set gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The page's side of one round: a fresh store, the commit, the read of every entry and the small
// reads, each timed from the frame's encoding to the reply's decoding. Entry i holds kContent
// bytes of (i * 31 + k) & 255.
std::string round_script(int round) {
  // The raw string is cut where the C++ constants go in. A frame is a 4-byte little-endian header
  // length, the JSON header, then the payload: a 20-byte header puts the payload at byte 24. The
  // read is checked by its full length and by one byte in every 65537; as that is 16 * 4096 + 1,
  // each sample lies 16 entries further on and one byte deeper in its entry. The small reads step
  // by 37 entries, which takes 200 of them to entry 7363 without wrapping.
  return R"JS(
  const N = )JS" +
         std::to_string(kEntries) + ", SIZE = " + std::to_string(kContent) +
         ", SMALL = " + std::to_string(kSmallReads) + ", round = " + std::to_string(round) + R"JS(;
  const utf8 = new TextEncoder(), fromUtf8 = new TextDecoder();
  async function call(head, payload) {
    const h = utf8.encode(JSON.stringify(head)), p = payload || new Uint8Array(0);
    const frame = new Uint8Array(4 + h.length + p.length);
    new DataView(frame.buffer).setUint32(0, h.length, true);
    frame.set(h, 4);
    frame.set(p, 4 + h.length);
    const reply = Uint8Array.fromBase64(await window.__queltIpc.invoke("store_call", frame.toBase64()));
    const n = new DataView(reply.buffer).getUint32(0, true);
    return { header: JSON.parse(fromUtf8.decode(reply.subarray(4, 4 + n))), bytes: reply.subarray(4 + n) };
  }
  const store = (await call({ op: "open", scope: "bench", dbId: "page-" + round, kind: "k" })).header;
  const writes = [], ids = [], payload = new Uint8Array(N * SIZE);
  for (let i = 0; i < N; i++) {
    const id = "entry-" + String(i).padStart(6, "0");
    ids.push(id);
    for (let k = 0; k < SIZE; k++) payload[i * SIZE + k] = (i * 31 + k) & 255;
    writes.push({ op: "insertEntry", id, metaJson: JSON.stringify({ id, seq: i }), offset: i * SIZE,
                  length: SIZE, contentHash: "hash-" + i, docId: "doc-" + (i % 97),
                  entryType: "change", createdAt: 1700000000000 + i, receiptOrder: i });
  }
  let t = performance.now();
  await call({ op: "write", store, writes }, payload);
  const commit = performance.now() - t;
  t = performance.now();
  const rows = await call({ op: "getEntryRows", store, ids });
  const read = performance.now() - t;
  if (rows.header.length !== N || rows.bytes.length !== N * SIZE) throw new Error("short read");
  for (let k = 0; k < rows.bytes.length; k += 65537)
    if (rows.bytes[k] !== payload[k]) throw new Error("read differs at " + k);
  const small = [];
  for (let i = 0; i < SMALL; i++) {
    t = performance.now();
    await call({ op: "getEntryRows", store, ids: [ids[(i * 37) % N]] });
    small.push(performance.now() - t);
  }
  return { commit, read, small };
)JS";
}

// The same frames through the body of `store_call` alone.
struct Baseline {
  // One commit and one bulk read per round, but kSmallReads samples in small_ms.
  double commit_ms = 0, read_ms = 0;
  std::vector<double> small_ms;
};

// Runs one round natively. A failed call or a short read ends the whole process, so a returned
// Baseline is complete. The rounds share a folder, and the round number in dbId gives each its own
// database.
Baseline run_baseline(const std::filesystem::path &folder, int round) {
  Baseline b;
  auto registry = qs::new_store_registry(folder);
  // Encoding and decoding happen inside this lambda, so they fall within each timed span, as they
  // do in the page's call().
  auto call = [&](const json &head, Bytes payload = {}) {
    auto reply = qs::store_call_body(registry, quelt::frame::encode_store_frame(head, payload));
    if (!reply) {
      std::fprintf(stderr, "store_bench: store_call: %s\n", reply.error().c_str());
      std::exit(1);
    }
    // The lambda's return type is deduced as a value, so the frame is moved out of the temporary
    // result before that is destroyed.
    return std::move(quelt::frame::decode_store_frame(*reply).value());
  };
  // The header of the open reply is the store's handle; each later call sends it back under
  // "store".
  const auto store = call({{"op", "open"},
                           {"scope", "bench"},
                           {"dbId", "base-" + std::to_string(round)},
                           {"kind", "k"}})
                         .header;
  json writes = json::array(), ids = json::array();
  // One buffer holds the contents of all entries, 33,554,432 bytes, and each write refers to its
  // part by offset and length.
  Bytes payload(static_cast<std::size_t>(kEntries) * kContent);
  for (int i = 0; i < kEntries; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "entry-%06d", i);
    ids.push_back(id);
    // The cast to uint8_t keeps the low eight bits, as & 255 does in the page: byte 0 of entry 9
    // is 279, stored as 23.
    for (int k = 0; k < kContent; ++k)
      payload[static_cast<std::size_t>(i) * kContent + k] = static_cast<std::uint8_t>(i * 31 + k);
    // These fields have to match the page's writes one for one, or the two columns would time
    // different work. createdAt is added up as a double because the value is too large for a
    // 32-bit int; it is still exact.
    writes.push_back({{"op", "insertEntry"},
                      {"id", id},
                      {"metaJson", json({{"id", id}, {"seq", i}}).dump()},
                      {"offset", static_cast<std::size_t>(i) * kContent},
                      {"length", kContent},
                      {"contentHash", "hash-" + std::to_string(i)},
                      {"docId", "doc-" + std::to_string(i % 97)},
                      {"entryType", "change"},
                      {"createdAt", 1700000000000.0 + i},
                      {"receiptOrder", i}});
  }
  // The clock starts after the entries and payload are built, but the request's JSON, with its
  // copy of writes, is made inside the span.
  auto t = Clock::now();
  call({{"op", "write"}, {"store", store}, {"writes", writes}}, std::move(payload));
  b.commit_ms = ms_since(t);
  t = Clock::now();
  auto rows = call({{"op", "getEntryRows"}, {"store", store}, {"ids", ids}});
  b.read_ms = ms_since(t);
  // Only the length is checked here; the page's script also compares sampled bytes.
  if (rows.payload.size() != static_cast<std::size_t>(kEntries) * kContent) {
    std::fprintf(stderr, "store_bench: short read without the browser\n");
    std::exit(1);
  }
  for (int i = 0; i < kSmallReads; ++i) {
    t = Clock::now();
    call({{"op", "getEntryRows"}, {"store", store}, {"ids", {ids[(i * 37) % kEntries]}}});
    b.small_ms.push_back(ms_since(t));
  }
  return b;
}

}  // namespace

bool run_store_page(const std::filesystem::path &folder, int rounds) {
  std::vector<double> commit, read, small, base_commit, base_read, base_small;
  for (int round = 0; round < rounds; ++round) {
    // A folder of its own keeps the baseline's stores apart from those of the shell.
    Baseline b = run_baseline(folder / "page-baseline", round);
    base_commit.push_back(b.commit_ms);
    base_read.push_back(b.read_ms);
    // Small reads of all rounds are pooled, so 5 rounds give percentiles over 1000 samples, while
    // commit and read have one sample per round.
    base_small.insert(base_small.end(), b.small_ms.begin(), b.small_ms.end());
  }
  // Set only after the last round. A page failure returns early from the callback and leaves it
  // false, whatever exit code the shell then gives.
  bool ok = false;
  const int code = run_shell_page(
      [&](framework::chromium::ChromiumBackend &backend) {
        for (int round = 0; round < rounds; ++round) {
          auto r = run_in_page(backend, round_script(round));
          if (!r) {
            std::fprintf(stderr, "store_bench: the page failed: %s\n", r.error().c_str());
            return;
          }
          commit.push_back((*r)["commit"].get<double>());
          read.push_back((*r)["read"].get<double>());
          for (const auto &v : (*r)["small"]) small.push_back(v.get<double>());
        }
        ok = true;
      },
      folder);  // the baseline's kind of folder (memory or disk) for the shell's stores too
  if (!ok || code != 0) return false;
  // Decimal megabytes, about 33.55 for the set, so a median of 100 ms prints as roughly 335.5
  // MB/s.
  const double mb = static_cast<double>(kEntries) * kContent / 1e6;
  auto line = [&](const char *what, const std::vector<double> &page,
                  const std::vector<double> &base) {
    const double p = percentile(page, 0.5), b = percentile(base, 0.5);
    std::printf("%-44s page %9.1f ms %7.1f MB/s   no browser %8.1f ms %7.1f MB/s\n", what, p,
                mb / (p / 1e3), b, mb / (b / 1e3));
  };
  std::printf("== through the page of the running shell (headless Chromium; medians of %d)\n",
              rounds);
  line("commit of 8,192 entries of 4 KiB (one write)", commit, base_commit);
  line("getEntryRows of the 8,192 entries", read, base_read);
  // One small read moves too little for a rate to mean much, so this row gives latencies with the
  // p99 beside the median.
  std::printf("%-44s page %6.3f ms, p99 %6.3f   no browser %6.3f ms, p99 %6.3f\n",
              "small store_call (getEntryRows of 1 id)", percentile(small, 0.5),
              percentile(small, 0.99), percentile(base_small, 0.5), percentile(base_small, 0.99));
  return true;
}

}  // namespace quelt::bench
