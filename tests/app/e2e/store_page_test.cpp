// A page in window `main` of the running shell uses the local stores through `store_call` with
// Base64 store frames: it opens a store, writes entries with their payloads, reads rows back,
// pages through them in receipt order and deletes the store; the database file goes with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/app/e2e/shell_page.hpp"

namespace quelt::app::e2e {
namespace {

using namespace std::chrono_literals;

// Every quelt-store-<n>.db file under the test's folders.
std::set<std::string> store_files(const std::filesystem::path &root) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("quelt-store-")) names.insert(name);
  }
  return names;
}

// 250 entries written in reverse order in two write frames; receipt orders come in pairs, so
// pages cross equal receipt orders; every tenth entry shares one content, entry 7 has an empty
// payload and entry 3 holds every byte value.
constexpr const char *kScenario = R"JS(
const scope = "e2e-page", dbId = "db-1", kind = "docs";
const out = {};
const store = (await storeCall({ op: "open", scope, dbId, kind })).header;
out.store = store;
out.reopened = (await storeCall({ op: "open", scope, dbId, kind })).header;

const N = 250, expected = new Map();
const idOf = (i) => "entry-" + String(i).padStart(4, "0");
const order = (i) => Math.floor(i / 2);
function dataOf(i) {
  if (i === 7) return new Uint8Array(0);
  if (i === 3) return Uint8Array.from({ length: 256 }, (_, b) => b);
  if (i % 10 === 0) return utf8.encode("shared content");
  return utf8.encode("payload " + i + " " + "x".repeat(i % 37));
}
async function writeRange(from, to) {
  const writes = [], parts = [];
  let size = 0;
  for (let i = to - 1; i >= from; i -= 1) {
    const id = idOf(i), data = dataOf(i);
    expected.set(id, data);
    writes.push({ op: "insertEntry", id, metaJson: JSON.stringify({ id, receiptOrder: order(i) }),
                  offset: size, length: data.length,
                  contentHash: i % 10 === 0 ? "hash-shared" : "hash-" + i, docId: "doc-" + (i % 5),
                  entryType: "change", createdAt: 1700000000000 + i, receiptOrder: order(i) });
    parts.push(data);
    size += data.length;
  }
  const payload = new Uint8Array(size);
  let at = 0;
  for (const p of parts) { payload.set(p, at); at += p.length; }
  return (await storeCall({ op: "write", store, writes }, payload)).header;
}
out.writeReplies = [await writeRange(125, N), await writeRange(0, 125)];
out.countEntries = (await storeCall({ op: "countEntries", store })).header;
out.countContent = (await storeCall({ op: "countContent", store })).header;
out.sharedRefCount = (await storeCall({ op: "getContent", store, hash: "hash-shared" })).header;

// Rows back: 125 ids and one that does not exist; every payload compared byte for byte.
const asked = [];
for (let i = 0; i < N; i += 2) asked.push(idOf(i));
asked.push("entry-missing");
const rows = await storeCall({ op: "getEntryRows", store, ids: asked });
out.rowCount = rows.header.length;
let at = 0;
out.rowMismatches = [];
for (const row of rows.header) {
  const got = rows.bytes.subarray(at, at + row.length), want = expected.get(row.id);
  at += row.length;
  if (!want || want.length !== got.length || want.some((b, k) => b !== got[k])) out.rowMismatches.push(row.id);
  if (JSON.parse(row.metaJson).id !== row.id) out.rowMismatches.push(row.id + " meta");
}
out.rowBytesLeft = rows.bytes.length - at;
const odd = await storeCall({ op: "getEntryRows", store, ids: [idOf(3), idOf(7)] });
out.oddRows = odd.header.map((r) => [r.id, r.length]).sort();
out.oddBytesMatch = odd.bytes.length === 256 && odd.bytes.every((b, k) => b === k);

// Pages of 40 in (receiptOrder, id) order until an empty page.
const paged = [], pageSizes = [];
let cursor = null;
for (let guard = 0; guard < 20; guard += 1) {
  const head = { op: "scanMetadataJson", store, limit: 40 };
  if (cursor) Object.assign(head, { cursorReceiptOrder: cursor.receiptOrder, cursorId: cursor.id });
  const page = (await storeCall(head)).header;
  pageSizes.push(page.length);
  if (page.length === 0) break;
  for (const text of page) paged.push(JSON.parse(text));
  cursor = paged[paged.length - 1];
}
out.pageSizes = pageSizes;
const want = [...expected.keys()].map((id) => ({ id, receiptOrder: order(Number(id.slice(6))) }))
  .sort((a, b) => a.receiptOrder - b.receiptOrder || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
out.pagedInOrder = JSON.stringify(paged) === JSON.stringify(want);

out.listedBefore = (await storeCall({ op: "list" })).header.filter((s) => s.scope === scope);
out.deleted = (await storeCall({ op: "deleteStores", scope, dbId })).header;
out.oldHandleError = await storeError({ op: "countEntries", store });
out.oldHandleWriteError = await storeError({ op: "write", store, writes: [{ op: "setMeta", key: "k", value: "v" }] });
out.listedAfter = (await storeCall({ op: "list" })).header.filter((s) => s.scope === scope);
const fresh = (await storeCall({ op: "open", scope, dbId, kind })).header;
out.freshIsNew = fresh !== store;
out.fresh = fresh;
out.freshCount = (await storeCall({ op: "countEntries", store: fresh })).header;
out.unknownStoreError = await storeError({ op: "countEntries", store: 987654 });
out.badFrameError = await window.__queltIpc.invoke("store_call", "AAAA").then(() => "no error", (e) => String(e));
return out;
)JS";

TEST(StorePage, OpenWriteReadPageAndDeleteThroughStoreFrames) {
  ScratchDir dir;
  nlohmann::json r = scenario_in_shell(dir, std::string(kStoreFramesJs) + kScenario);
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  const auto &v = r["value"];
  ASSERT_TRUE(v["store"].is_number_integer()) << v.dump(2);
  EXPECT_EQ(v["reopened"], v["store"]);
  EXPECT_EQ(v["writeReplies"], nlohmann::json::parse("[null, null]"));
  EXPECT_EQ(v["countEntries"], 250);
  EXPECT_EQ(v["countContent"], 226);  // 25 entries share one content
  EXPECT_EQ(v["sharedRefCount"]["refCount"], 25) << v["sharedRefCount"].dump();
  EXPECT_EQ(v["rowCount"], 125);
  EXPECT_EQ(v["rowMismatches"], nlohmann::json::array());
  EXPECT_EQ(v["rowBytesLeft"], 0);
  EXPECT_EQ(v["oddRows"], nlohmann::json::parse(R"([["entry-0003", 256], ["entry-0007", 0]])"));
  EXPECT_TRUE(v["oddBytesMatch"]);
  EXPECT_EQ(v["pageSizes"], nlohmann::json::parse("[40, 40, 40, 40, 40, 40, 10, 0]"));
  EXPECT_TRUE(v["pagedInOrder"]);
  ASSERT_EQ(v["listedBefore"].size(), 1u) << v["listedBefore"].dump();
  EXPECT_EQ(v["listedBefore"][0]["dbId"], "db-1");
  EXPECT_EQ(v["listedBefore"][0]["kind"], "docs");
  EXPECT_GT(v["listedBefore"][0]["bytes"].get<std::int64_t>(), 0);
  EXPECT_EQ(v["deleted"], 1);
  std::string old_store = std::to_string(v["store"].get<std::int64_t>());
  EXPECT_EQ(v["oldHandleError"], "store " + old_store + " is not registered");
  EXPECT_EQ(v["oldHandleWriteError"], "store " + old_store + " is not registered");
  EXPECT_EQ(v["listedAfter"], nlohmann::json::array());
  EXPECT_TRUE(v["freshIsNew"]);
  EXPECT_EQ(v["freshCount"], 0);
  EXPECT_EQ(v["unknownStoreError"], "store 987654 is not registered");
  EXPECT_NE(v["badFrameError"], "no error");

  // The deleted store's file is gone and the unknown store got none; the reopened one exists.
  auto files = store_files(dir.path());
  EXPECT_EQ(files.count("quelt-store-" + old_store + ".db"), 0u);
  EXPECT_EQ(files.count("quelt-store-987654.db"), 0u);
  EXPECT_EQ(files.count("quelt-store-" + std::to_string(v["fresh"].get<std::int64_t>()) + ".db"),
            1u);
}

// One entry of 256 MiB goes into a store and comes back whole through `store_call`: each way
// the call's body is far above what one DevTools message holds, and the window stays up.
constexpr const char *kLargeScenario = R"JS(
async function bigCall(head, payload) {
  const reply = await window.__queltIpc.invoke("store_call", storeFrame(head, payload).toBase64());
  const bytes = Uint8Array.fromBase64(reply), n = new DataView(bytes.buffer).getUint32(0, true);
  return { header: JSON.parse(fromUtf8.decode(bytes.subarray(4, 4 + n))), bytes: bytes.subarray(4 + n) };
}
const scope = "e2e-large", dbId = "db-large", kind = "docs", n = 256 * 1024 * 1024;
const byteAt = (i) => (i * 31 + (i >>> 16)) & 255;
const store = (await bigCall({ op: "open", scope, dbId, kind })).header;
let payload = new Uint8Array(n);
for (let i = 0; i < n; i += 1) payload[i] = byteAt(i);
const written = (await bigCall({ op: "write", store, writes: [{ op: "insertEntry", id: "big",
  metaJson: JSON.stringify({ id: "big", receiptOrder: 0 }), offset: 0, length: n,
  contentHash: "hash-big", docId: "doc", entryType: "change", createdAt: 1700000000000,
  receiptOrder: 0 }] }, payload)).header;
payload = null;
const rows = await bigCall({ op: "getEntryRows", store, ids: ["big"] });
let same = rows.bytes.length === n;
for (let i = 0; same && i < n; i += 1) same = rows.bytes[i] === byteAt(i);
const deleted = (await bigCall({ op: "deleteStores", scope, dbId })).header;
return { written, rows: rows.header.map((r) => [r.id, r.length]), same, deleted };
)JS";

// The frame goes as the page sends it on the main origin: one Base64 text of 358 MB, a text
// larger than the engine's JSON writer takes, so the invoke global must pass it on as it is.
TEST(StorePage, TwoHundredFiftySixMebibytesEachWayKeepTheShellUp) {
  ScratchDir dir;
  nlohmann::json r;
  bool up_after = false;
  run_with_page(dir, [&](framework::Application &app, ChromiumBackend &backend) {
    ASSERT_TRUE(wait_for_page(backend));
    r = run_scenario(backend, std::string(kStoreFramesJs) + kLargeScenario, 1000s);
    up_after =
        app.window("main").has_value() &&
        page_call(backend, "shell_log", R"({"level":"info","message":"still up"})") == "ok:null";
  });
  ASSERT_FALSE(r.contains("thrown")) << r.dump(2);
  const auto &v = r["value"];
  EXPECT_EQ(v["written"], nullptr);
  EXPECT_EQ(v["rows"], nlohmann::json::parse(R"([["big", 268435456]])"));
  EXPECT_TRUE(v["same"]);
  EXPECT_EQ(v["deleted"], 1);
  EXPECT_TRUE(up_after);
}

}  // namespace
}  // namespace quelt::app::e2e
