// Runs the same work through the body of `store_call` and through a hand-written raw-SQLite
// baseline (same schema, pragmas and SQL), in one run, and prints time ratios store / baseline.
//
//   store_bench [--page] [folder]    (default: a fresh folder in /dev/shm, else /tmp; removed
//                                    afterwards; --page: only the calls through the page)
//
// Request frames are built before the clock starts (that is the page's work); the store's time
// covers decoding the frame, reading the header, the database work and encoding the reply.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/json_parse.hpp"
#include "base/store_frame.hpp"
#include "store/store_call.hpp"
#include "store/store_registry.hpp"
#include "store/store_schema.hpp"
#include "store_page_bench.hpp"

namespace {

using quelt::Bytes;
using quelt::frame::Json;
namespace qs = quelt::store;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Never returns. std::exit skips the destructors of local objects, so callers may use a result
// directly after their check.
void die(const std::string &what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---- the data ----

struct Entry {
  // The hash is not computed from the content. Both are derived from the same source number in
  // make_entries, so entries with equal hashes carry equal bytes.
  std::string id, meta, hash, doc;
  std::int64_t receipt_order;
  std::string content;
};

// Not a real hash: 64 hex digits made of four 16-digit numbers. The first two are a and b
// themselves, so different pairs never collide. hex64(1, 2) joins 1, 2, 0x21 and 0x23, each padded
// with zeros.
std::string hex64(std::uint64_t a, std::uint64_t b) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%016llx%016llx%016llx%016llx", (unsigned long long)a,
                (unsigned long long)b, (unsigned long long)(a * 31 + b),
                (unsigned long long)(b * 17 + a));
  return buf;
}

// `count` entries from `first`; with dup_percent, that share of them names a content hash that
// an earlier entry of the set already stored.
std::vector<Entry> make_entries(std::size_t first, std::size_t count, int dup_percent) {
  std::vector<Entry> out;
  out.reserve(count);
  // Seeded from the arguments alone, so a repeated call builds the same entries.
  std::mt19937_64 rng(first * 7 + dup_percent);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = first + i;
    Entry e;
    // The 40 digits begin with n at a fixed width of 16, so ids sort as text in the order of n.
    // Within one receipt order the id tie-break therefore follows n as well, and a full scan
    // returns the entries in the order they were made.
    e.id = "entry-" + hex64(n, 1).substr(0, 40);
    // Ten consecutive entries share a document.
    e.doc = "doc-" + std::to_string(n / 10);
    e.receipt_order = static_cast<std::int64_t>(n / 3);  // equal orders in threes
    // The seq stored here is what the paging loop in main later divides by 3 to get the receipt
    // order back. Changing that divisor in one place only would break the cursor.
    e.meta = "{\"id\":\"" + e.id + "\",\"doc\":\"" + e.doc +
             "\",\"type\":\"change\",\"seq\":" + std::to_string(n) + "}";
    // The first entry has nothing before it to repeat. With dup_percent 0 the comparison is never
    // true, so every source is the entry's own number.
    bool dup = i > 0 && static_cast<int>(rng() % 100) < dup_percent;
    // The draw gives a number from first to n - 1: with first = 0 and i = 8, a remainder of 5
    // picks source 5.
    std::size_t source = dup ? first + rng() % i : n;
    e.hash = hex64(source, 2);
    e.content.resize(256);
    for (std::size_t k = 0; k < e.content.size(); ++k) {
      // The bytes depend only on source and position: source 1 at k = 2 gives 131 + 14 = 145.
      e.content[k] = static_cast<char>((source * 131 + k * 7) & 0xff);
    }
    out.push_back(std::move(e));
  }
  // A duplicate must point at content stored by an earlier entry: the source index is earlier.
  return out;
}

// ---- the store side ----

class StoreSide {
 public:
  explicit StoreSide(const std::filesystem::path &folder) : reg_(qs::new_store_registry(folder)) {}

  // The reply's header is a bare integer, the store number that later requests carry in their
  // "store" field.
  std::int64_t open(const std::string &db) {
    Json h = {{"op", "open"}, {"scope", "bench"}, {"dbId", db}, {"kind", "k"}};
    return call(quelt::frame::encode_store_frame(h)).header.get<std::int64_t>();
  }

  // Decodes the reply as well, so it costs more than call_raw; here it serves only open, which
  // runs outside the clocks.
  quelt::frame::StoreFrame call(const Bytes &request) {
    auto reply = qs::store_call_body(reg_, request);
    if (!reply) die("store_call: " + reply.error());
    auto frame = quelt::frame::decode_store_frame(*reply);
    if (!frame) die("reply: " + frame.error());
    return std::move(frame).value();
  }

  // Lets the paging loop call store_call_body itself, so that it can time the body alone and still
  // keep the encoded reply for its cursor.
  const qs::StoreRegistryHandle &registry() const { return reg_; }

  // Only the body, as the command runs it; the reply stays encoded.
  void call_raw(Bytes request) {
    // The bytes are moved on, so a request that a caller moves in can be sent only once.
    auto reply = qs::store_call_body(reg_, std::move(request));
    if (!reply) die("store_call: " + reply.error());
  }

 private:
  qs::StoreRegistryHandle reg_;
};

// Builds one write frame for entries from up to, but not including, to. The contents are joined
// into one payload, and each write names its slice by offset and length.
Bytes insert_request(std::int64_t store, const std::vector<Entry> &entries, std::size_t from,
                     std::size_t to) {
  Bytes payload;
  Json writes = Json::array();
  for (std::size_t i = from; i < to; ++i) {
    const Entry &e = entries[i];
    Json w = Json::object();
    w["op"] = "insertEntry";
    w["id"] = e.id;
    w["metaJson"] = e.meta;
    // Read before this entry's bytes are appended, so it marks where they will start: contents of
    // 256 bytes get offsets 0, 256, 512 and so on.
    w["offset"] = payload.size();
    w["length"] = e.content.size();
    w["contentHash"] = e.hash;
    w["docId"] = e.doc;
    w["entryType"] = "change";
    // Uses the index in the whole set, not in the batch, to match the time that RawSide::insert
    // binds for the same entry.
    w["createdAt"] = 1700000000000.0 + static_cast<double>(i);
    w["receiptOrder"] = e.receipt_order;
    writes.push_back(std::move(w));
    payload.insert(payload.end(), e.content.begin(), e.content.end());
  }
  Json h = {{"op", "write"}, {"store", store}, {"writes", std::move(writes)}};
  return quelt::frame::encode_store_frame(h, payload);
}

// Serves both getEntryRows and deleteEntries, which differ only in the op name.
Bytes ids_request(std::int64_t store, const char *op, const std::vector<std::string> &ids) {
  Json h = {{"op", op}, {"store", store}, {"ids", ids}};
  return quelt::frame::encode_store_frame(h);
}

// ---- the raw SQLite baseline ----

class RawSide {
 public:
  explicit RawSide(const std::filesystem::path &file) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      die("raw open");
    }
    sqlite3_busy_timeout(db_, 5000);
    // auto_vacuum has to be chosen before the first table exists; set later, it would not take
    // effect without a full VACUUM, and vacuum_if_needed would reclaim nothing.
    exec(
        "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL; PRAGMA synchronous = "
        "NORMAL; PRAGMA journal_size_limit = 67108864;");
    // The tables must exist before the statements below are prepared, since preparing resolves
    // their names.
    exec(qs::kStoreSchema);
    // OR IGNORE turns an id that already exists into a change count of zero, which insert checks.
    insert_entry_ = prep(
        "INSERT OR IGNORE INTO entries(id, doc_id, entry_type, created_at, content_hash, "
        "receipt_order, metadata_json) VALUES(?, ?, ?, ?, ?, ?, ?)");
    raise_ref_ = prep("UPDATE content SET ref_count = ref_count + 1 WHERE content_hash = ?");
    insert_content_ = prep("INSERT INTO content(content_hash, bytes, ref_count) VALUES(?, ?, 1)");
    scan_first_ =
        prep("SELECT metadata_json FROM entries ORDER BY receipt_order ASC, id ASC LIMIT ?");
    // The row comparison is lexicographic: after the cursor (3, b) come (3, c) and (4, a), but not
    // (3, a). It has to match the ORDER BY, or pages would skip or repeat rows.
    scan_next_ = prep(
        "SELECT metadata_json FROM entries WHERE (receipt_order, id) > (?, ?) ORDER BY "
        "receipt_order ASC, id ASC LIMIT ?");
    // Prepared for exactly 500 ids, so entry_rows must fill every placeholder.
    rows500_ = prep(
        "SELECT e.id, e.metadata_json, c.bytes FROM entries e JOIN content c ON c.content_hash = "
        "e.content_hash WHERE e.id IN (" +
        placeholders(500) + ")");
    select_hash_ = prep("SELECT content_hash FROM entries WHERE id = ?");
    delete_entry_ = prep("DELETE FROM entries WHERE id = ?");
    lower_ref_ = prep("UPDATE content SET ref_count = ref_count - 1 WHERE content_hash = ?");
    drop_content_ = prep("DELETE FROM content WHERE content_hash = ? AND ref_count <= 0");
    freelist_ = prep("PRAGMA freelist_count");
  }
  ~RawSide() {
    for (sqlite3_stmt *s :
         {insert_entry_, raise_ref_, insert_content_, scan_first_, scan_next_, rows500_,
          select_hash_, delete_entry_, lower_ref_, drop_content_, freelist_}) {
      // Statements go first: sqlite3_close refuses to close a connection that still has
      // unfinalized ones.
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  // placeholders(3) gives "?,?,?".
  static std::string placeholders(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
  }

  void exec(const char *sql) {
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      die(std::string("raw exec: ") + (msg ? msg : ""));
    }
  }

  sqlite3_stmt *prep(const std::string &sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      die(std::string("raw prepare: ") + sqlite3_errmsg(db_));
    }
    return s;
  }

  // For statements that return no rows; a row counts as a failure. The reset makes the statement
  // ready for new bindings and leaves sqlite3_changes as it was, so insert can still read it
  // afterwards.
  void step_done(sqlite3_stmt *s) {
    if (sqlite3_step(s) != SQLITE_DONE) die(std::string("raw step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }

  void insert(const std::vector<Entry> &entries, std::size_t from, std::size_t to) {
    // One transaction for the whole batch, so a batch of 1 pays for a commit per entry and one of
    // 10,000 shares a single commit.
    exec("BEGIN IMMEDIATE");
    for (std::size_t i = from; i < to; ++i) {
      const Entry &e = entries[i];
      // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy, so the entry must
      // stay unchanged until the step is done.
      sqlite3_bind_text(insert_entry_, 1, e.id.data(), (int)e.id.size(), SQLITE_STATIC);
      sqlite3_bind_text(insert_entry_, 2, e.doc.data(), (int)e.doc.size(), SQLITE_STATIC);
      sqlite3_bind_text(insert_entry_, 3, "change", 6, SQLITE_STATIC);
      sqlite3_bind_int64(insert_entry_, 4, 1700000000000 + static_cast<sqlite3_int64>(i));
      sqlite3_bind_text(insert_entry_, 5, e.hash.data(), (int)e.hash.size(), SQLITE_STATIC);
      sqlite3_bind_int64(insert_entry_, 6, e.receipt_order);
      sqlite3_bind_text(insert_entry_, 7, e.meta.data(), (int)e.meta.size(), SQLITE_STATIC);
      step_done(insert_entry_);
      // The id was already there, so its content must not be counted again.
      if (sqlite3_changes(db_) == 0) continue;
      sqlite3_bind_text(raise_ref_, 1, e.hash.data(), (int)e.hash.size(), SQLITE_STATIC);
      step_done(raise_ref_);
      // The update found the hash, so the content is stored and only its count grew. Otherwise it
      // is inserted with a count of 1: two entries sharing a hash insert on the first and reach 2
      // on the second.
      if (sqlite3_changes(db_) != 0) continue;
      sqlite3_bind_text(insert_content_, 1, e.hash.data(), (int)e.hash.size(), SQLITE_STATIC);
      sqlite3_bind_blob(insert_content_, 2, e.content.data(), (int)e.content.size(), SQLITE_STATIC);
      step_done(insert_content_);
    }
    exec("COMMIT");
  }

  // Rows of 1,000 ids in two statements of 500, collected into memory.
  std::size_t entry_rows(const std::vector<std::string> &ids) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<unsigned char> payload;
    // ids.size() must be a multiple of 500, since each turn binds a full 500: 1,000 ids start at 0
    // and 500. Any other size would index past the end.
    for (std::size_t start = 0; start < ids.size(); start += 500) {
      for (int k = 0; k < 500; ++k) {
        const std::string &id = ids[start + k];
        sqlite3_bind_text(rows500_, k + 1, id.data(), (int)id.size(), SQLITE_STATIC);
      }
      while (sqlite3_step(rows500_) == SQLITE_ROW) {
        rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(rows500_, 0)),
                          reinterpret_cast<const char *>(sqlite3_column_text(rows500_, 1)));
        // The blob pointer holds only until the next step or reset, so the bytes are copied at
        // once.
        const auto *b = static_cast<const unsigned char *>(sqlite3_column_blob(rows500_, 2));
        payload.insert(payload.end(), b, b + sqlite3_column_bytes(rows500_, 2));
      }
      sqlite3_reset(rows500_);
    }
    // A figure that depends on all the rows read, for the caller to add up.
    return rows.size() + payload.size();
  }

  // One page after the cursor (order, id), or the first page.
  std::vector<std::string> page(bool first, std::int64_t order, const std::string &id, int limit) {
    // For the first page, order and id are ignored. An empty result means that nothing lies after
    // the cursor.
    sqlite3_stmt *s = first ? scan_first_ : scan_next_;
    if (first) {
      sqlite3_bind_int64(s, 1, limit);
    } else {
      sqlite3_bind_int64(s, 1, order);
      sqlite3_bind_text(s, 2, id.data(), (int)id.size(), SQLITE_STATIC);
      sqlite3_bind_int64(s, 3, limit);
    }
    std::vector<std::string> metas;
    while (sqlite3_step(s) == SQLITE_ROW) {
      metas.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    }
    // Ends the read and allows the next page to bind new values.
    sqlite3_reset(s);
    return metas;
  }

  void delete_entries(const std::vector<std::string> &ids) {
    exec("BEGIN IMMEDIATE");
    for (const std::string &id : ids) {
      sqlite3_bind_text(select_hash_, 1, id.data(), (int)id.size(), SQLITE_STATIC);
      // An id that isn't stored is skipped, but the statement still needs its reset before the
      // next bind.
      if (sqlite3_step(select_hash_) != SQLITE_ROW) {
        sqlite3_reset(select_hash_);
        continue;
      }
      // Copied before the reset, which invalidates the column pointer. The hash must also be
      // fetched before its entry is deleted, because only that row links the id to its content.
      std::string hash(reinterpret_cast<const char *>(sqlite3_column_text(select_hash_, 0)));
      sqlite3_reset(select_hash_);
      sqlite3_bind_text(delete_entry_, 1, id.data(), (int)id.size(), SQLITE_STATIC);
      step_done(delete_entry_);
      // The order matters: the count is lowered first, then the content is dropped if none are
      // left. A count of 2 becomes 1 and the row stays; a count of 1 becomes 0 and the row goes.
      for (sqlite3_stmt *s : {lower_ref_, drop_content_}) {
        sqlite3_bind_text(s, 1, hash.data(), (int)hash.size(), SQLITE_STATIC);
        step_done(s);
      }
    }
    exec("COMMIT");
  }

  void vacuum_if_needed() {
    sqlite3_step(freelist_);
    std::int64_t free_pages = sqlite3_column_int64(freelist_, 0);
    // Reset first, so that no read is still open on this connection when the vacuum runs.
    sqlite3_reset(freelist_);
    if (free_pages >= 256) exec("PRAGMA incremental_vacuum");
  }

 private:
  sqlite3 *db_ = nullptr;
  // Assigned once by the constructor. A failed prepare ends the process, so the destructor sees
  // them all set.
  sqlite3_stmt *insert_entry_, *raise_ref_, *insert_content_, *scan_first_, *scan_next_, *rows500_,
      *select_hash_, *delete_entry_, *lower_ref_, *drop_content_, *freelist_;
};

// The ratio is store time over raw time: 12 ms against 10 ms prints 1.20, so values above 1 mean
// the store is slower.
void report(const char *what, double store_s, double raw_s) {
  std::printf("%-44s store %9.3f ms   raw %9.3f ms   ratio %5.2f\n", what, store_s * 1e3,
              raw_s * 1e3, store_s / raw_s);
}

}  // namespace

int main(int argc, char **argv) {
  std::filesystem::path root;
  bool remove_root = false;
  const bool page_only = argc > 1 && std::string(argv[1]) == "--page";
  // Shifts the arguments so that an optional folder is argv[1] in both modes.
  if (page_only) --argc, ++argv;
  if (argc > 1) {
    root = argv[1];
    std::filesystem::create_directories(root);
  } else {
    // A memory file system keeps disk noise out of the ratios when there is one.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/store-bench-XXXXXX"
                                                                    : "/tmp/store-bench-XXXXXX";
    // mkdtemp replaces the X characters inside the string itself, so root can be taken from
    // pattern only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
    root = pattern;
    // Only a folder made here is deleted at the end; one named on the command line is kept.
    remove_root = true;
  }
  std::printf("folder: %s\n", root.c_str());
  if (page_only) {
    const bool ok = quelt::bench::run_store_page(root, 5);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, so the exit code still
    // reflects the benchmark.
    if (remove_root) std::filesystem::remove_all(root, ec);
    return ok ? 0 : 1;
  }
  StoreSide store(root / "SQLite");
  const qs::StoreRegistryHandle &reg_handle = store.registry();
  int db_counter = 0;

  // Inserts: batches of 1, 100 and 10,000 with 0% and 50% duplicate content.
  std::printf("== inserts (entries of 256 content bytes)\n");
  for (int dup : {0, 50}) {
    for (std::size_t batch : {std::size_t{1}, std::size_t{100}, std::size_t{10000}}) {
      // Single inserts commit once per entry, so that case uses fewer of them: 3,000 calls,
      // against 300 for batches of 100 and 3 for batches of 10,000.
      std::size_t total = batch == 1 ? 3000 : 30000;
      auto entries = make_entries(0, total, dup);
      // Each side runs three times on fresh databases, alternating; the fastest run counts.
      double raw_s = 1e9, store_s = 1e9;
      for (int round = 0; round < 3; ++round) {
        std::int64_t id = store.open("insert-" + std::to_string(db_counter));
        // Rebuilt in every round, because the timed loop moves the requests away.
        std::vector<Bytes> requests;
        for (std::size_t i = 0; i < total; i += batch) {
          requests.push_back(insert_request(id, entries, i, std::min(total, i + batch)));
        }
        // The counter rises here, once per round, so both sides use the same number for a pair and
        // no name comes back. Opening happens before the clock starts, and closing at the end of
        // the round after it was read.
        RawSide raw(root / ("raw-" + std::to_string(db_counter++) + ".db"));
        auto t0 = Clock::now();
        for (Bytes &r : requests) store.call_raw(std::move(r));
        store_s = std::min(store_s, seconds_since(t0));
        t0 = Clock::now();
        for (std::size_t i = 0; i < total; i += batch) {
          raw.insert(entries, i, std::min(total, i + batch));
        }
        raw_s = std::min(raw_s, seconds_since(t0));
      }
      char what[96];
      std::snprintf(what, sizeof what, "insert %zu x batch %zu, %d%% dup", total, batch, dup);
      report(what, store_s, raw_s);
    }
  }

  // A table of 200,000 entries on each side for reads, paging and deletion.
  constexpr std::size_t kBig = 200000;
  // No duplicates, so each entry has its own content row and deleting the entry later removes that
  // row too.
  auto big = make_entries(0, kBig, 0);
  std::int64_t big_id = store.open("big");
  RawSide raw(root / "raw-big.db");
  // kBig is a multiple of 10,000, so the last batch ends exactly at the end of the set.
  for (std::size_t i = 0; i < kBig; i += 10000) {
    store.call_raw(insert_request(big_id, big, i, i + 10000));
    raw.insert(big, i, i + 10000);
  }

  std::printf("== reads on %zu entries\n", kBig);
  {
    // The fixed seed asks for the same ids in each run. An id may be drawn twice within a set; the
    // raw IN query returns it once.
    std::mt19937_64 rng(42);
    std::vector<std::vector<std::string>> sets(50);
    std::vector<Bytes> requests;
    for (auto &s : sets) {
      for (int k = 0; k < 1000; ++k) s.push_back(big[rng() % kBig].id);
      requests.push_back(ids_request(big_id, "getEntryRows", s));
    }
    // Warm both caches once.
    store.call_raw(requests.back());
    raw.entry_rows(sets[0]);
    auto t0 = Clock::now();
    // Summed and checked at the end, so the compiler can't discard the raw reads as unused.
    std::size_t sink = 0;
    for (auto &s : sets) sink += raw.entry_rows(s);
    double raw_s = seconds_since(t0);
    t0 = Clock::now();
    for (Bytes &r : requests) store.call_raw(std::move(r));
    double store_s = seconds_since(t0);
    report("getEntryRows of 1,000 ids (x50)", store_s, raw_s);
    if (sink == 0) die("no rows");
  }

  std::printf("== paging %zu entries in pages of 100\n", kBig);
  {
    // Both sides walk the table in lockstep, page by page, so that both see the same machine
    // load. Each store page is a request built from the previous reply's last entry.
    std::vector<double> store_pages, raw_pages;
    // Each side keeps its own cursor, so a wrong page on one side can't be hidden by the other's
    // position.
    std::int64_t order = 0, raw_order = 0;
    std::string last, raw_last;
    bool first = true;
    std::size_t seen = 0, raw_seen = 0;
    for (;;) {
      // The limit must equal the one given to raw.page, or the sides would not end on the same
      // turn.
      Json h = {{"op", "scanMetadataJson"}, {"store", big_id}, {"limit", 100}};
      if (!first) {
        h["cursorReceiptOrder"] = order;
        h["cursorId"] = last;
      }
      // Encoded before the clock starts; the reply is likewise decoded only after both sides have
      // been timed.
      Bytes req = quelt::frame::encode_store_frame(h);
      auto t0 = Clock::now();
      auto encoded = qs::store_call_body(reg_handle, std::move(req));
      store_pages.push_back(seconds_since(t0));
      if (!encoded) die(encoded.error());
      t0 = Clock::now();
      auto metas = raw.page(first, raw_order, raw_last, 100);
      raw_pages.push_back(seconds_since(t0));

      auto reply = quelt::frame::decode_store_frame(*encoded).value();
      if (reply.header.empty() != metas.empty()) die("paging sides disagree");
      // The empty page that ends the walk has already been timed, which is why one is subtracted
      // from the page count below.
      if (metas.empty()) break;
      seen += reply.header.size();
      raw_seen += metas.size();
      Json meta =
          quelt::json_io::parse_ordered_json(reply.header.back().get<std::string>()).value();
      last = meta["id"];
      // Rebuilds the order from seq as make_entries derived it. The first page ends at seq 99 with
      // order 33, and entry 100 has order 33 too, so the cursor needs the id to continue inside
      // the group.
      order = static_cast<std::int64_t>(meta["seq"].get<std::size_t>() / 3);
      Json raw_meta = quelt::json_io::parse_ordered_json(metas.back()).value();
      raw_last = raw_meta["id"];
      raw_order = static_cast<std::int64_t>(raw_meta["seq"].get<std::size_t>() / 3);
      first = false;
    }
    // A skipped or repeated row would change a total, so timings of an incorrect walk are never
    // reported.
    if (seen != kBig || raw_seen != kBig) die("paging saw " + std::to_string(seen));
    // The median of 100 pages: robust against a page that waited for the CPU.
    auto avg = [](const std::vector<double> &v, std::size_t from, std::size_t n) {
      // The window is cut off at the end of v and must not be empty, since its middle element is
      // read.
      std::vector<double> window(
          v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), from + n)));
      // Places only the middle element correctly, which is enough here: for 100 values that is
      // index 50, the upper of the two middle ones.
      std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
      return window[window.size() / 2];
    };
    // 200,000 entries in pages of 100 make 2,000 full pages and one empty one, so 2,001 timings
    // give 2,000.
    std::size_t pages = store_pages.size() - 1;
    const char *names[] = {"page time at start (median of pages 0-99)", "page time in the middle",
                           "page time at the end"};
    // With 2,000 pages the windows start at 0, 950 and 1,900. The values are unsigned, so fewer
    // than 100 pages would wrap around.
    std::size_t at[] = {0, pages / 2 - 50, pages - 100};
    for (int k = 0; k < 3; ++k) {
      report(names[k], avg(store_pages, at[k], 100), avg(raw_pages, at[k], 100));
    }
    // A value near 1 means that a page costs the same however deep it lies in the table.
    std::printf("   store paging flatness (end / start): %.2f, raw: %.2f; pages: %zu\n",
                avg(store_pages, at[2], 100) / avg(store_pages, 0, 100),
                avg(raw_pages, at[2], 100) / avg(raw_pages, 0, 100), pages);
  }

  std::printf("== deleting half of %zu entries (calls of 1,000 ids, vacuum check after each)\n",
              kBig);
  {
    std::vector<std::vector<std::string>> batches;
    std::vector<Bytes> requests;
    // Each turn takes the even-numbered entries of a stretch of 2,000, which makes 100 calls of
    // 1,000 ids. The odd-numbered entries stay, so the deletions are spread over the whole table.
    for (std::size_t i = 0; i < kBig; i += 2000) {
      std::vector<std::string> ids;
      for (std::size_t k = i; k < i + 2000; k += 2) ids.push_back(big[k].id);
      requests.push_back(ids_request(big_id, "deleteEntries", ids));
      batches.push_back(std::move(ids));
    }
    // Calls alternate between the sides; the longest call shows the vacuum pause.
    double raw_s = 0, store_s = 0, raw_max = 0, store_max = 0;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      auto t0 = Clock::now();
      raw.delete_entries(batches[i]);
      // Runs after the delete has committed and inside the raw side's timing, so a vacuum counts
      // towards both its total and its longest call.
      raw.vacuum_if_needed();
      double r = seconds_since(t0);
      t0 = Clock::now();
      store.call_raw(std::move(requests[i]));
      double s = seconds_since(t0);
      raw_s += r;
      store_s += s;
      raw_max = std::max(raw_max, r);
      store_max = std::max(store_max, s);
    }
    report("deleteEntries 100,000 with vacuum", store_s, raw_s);
    report("longest single call (vacuum pause)", store_max, raw_max);
  }

  // The page benchmark runs in the full mode too, and its result alone decides the exit code,
  // since failures before this point end the process through die.
  const bool page_ok = quelt::bench::run_store_page(root, 5);
  if (remove_root) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return page_ok ? 0 : 1;
}
