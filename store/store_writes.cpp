/*
 * Reads JSON write records into `Write` values and runs them as SQLite statements. The tag picks
 * an entry in a table of variants, each field is converted into the slot at its table position,
 * and `build` makes the struct from the slots. `apply_store_writes` parses the whole batch before
 * running any of it, so a malformed record fails before the first change. The records borrow text
 * from the request's header and content is bound from its payload, so the request must outlive
 * them.
 */
#include "store/store_writes.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <optional>

namespace quelt::store {
namespace {

std::string missing_field_text(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}

enum class Kind { Text, Size, Int64, Float64 };

struct Field {
  const char *name;
  Kind kind;
};

// A field's position in `fields` is also its slot in `Values` and its place in the array form.
// Reordering fields therefore changes the input format and must be matched in `build`.
struct Variant {
  const char *tag;
  std::vector<Field> fields;
};

// The six variants in the order of their tags; fields in declaration order.
const std::array<Variant, 6> &variants() {
  // Static because `find_variant` hands out pointers into it.
  static const std::array<Variant, 6> table = {{
      {"setMeta", {{"key", Kind::Text}, {"value", Kind::Text}}},
      {"insertEntry",
       {{"id", Kind::Text},
        {"metaJson", Kind::Text},
        {"offset", Kind::Size},
        {"length", Kind::Size},
        {"contentHash", Kind::Text},
        {"docId", Kind::Text},
        {"entryType", Kind::Text},
        {"createdAt", Kind::Float64},
        {"receiptOrder", Kind::Int64}}},
      {"updateEntryMeta",
       {{"id", Kind::Text}, {"metaJson", Kind::Text}, {"receiptOrder", Kind::Int64}}},
      {"putContent",
       {{"hash", Kind::Text},
        {"offset", Kind::Size},
        {"length", Kind::Size},
        {"refCount", Kind::Int64}}},
      {"updateContentRef", {{"hash", Kind::Text}, {"refCount", Kind::Int64}}},
      {"deleteContent", {{"hash", Kind::Text}}},
  }};
  return table;
}

// One converted field. Only the member that fits the field's `Kind` is written; `given` tells an
// absent field from one that is zero or empty.
struct Value {
  bool given = false;
  std::string_view text;
  std::uint64_t size = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

using Values = std::array<Value, 9>;

// Converts one JSON value to the field's kind. `given` is set only on success. For Size, a value
// of kind Int is reported as a bad value, while anything other than an integer is a bad type.
Status convert(JsonRef v, Kind kind, Value &out) {
  switch (kind) {
    case Kind::Text:
      if (!v.is_string()) return make_error(invalid_type_text(v, "a string"));
      out.text = v.as_string();
      break;
    case Kind::Size:
      if (v.kind() == JsonRef::Kind::Uint) {
        out.size = v.as_uint();
      } else if (v.kind() == JsonRef::Kind::Int) {
        return make_error(invalid_value_text(v, "usize"));
      } else {
        return make_error(invalid_type_text(v, "usize"));
      }
      break;
    case Kind::Int64:
      if (v.kind() == JsonRef::Kind::Uint) {
        auto u = v.as_uint();
        // 9223372036854775807 still fits; 9223372036854775808 is a valid unsigned number but fails
        // here instead of turning negative in the cast.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) {
          return make_error(invalid_value_text(v, "i64"));
        }
        out.i64 = static_cast<std::int64_t>(u);
      } else if (v.kind() == JsonRef::Kind::Int) {
        out.i64 = v.as_int();
      } else {
        return make_error(invalid_type_text(v, "i64"));
      }
      break;
    case Kind::Float64:
      if (!v.is_number()) return make_error(invalid_type_text(v, "f64"));
      out.f64 = v.as_double();
      break;
  }
  out.given = true;
  return {};
}

Result<const Variant *> find_variant(JsonRef tag) {
  if (!tag.is_string()) return make_error(invalid_type_text(tag, "variant identifier"));
  std::string_view name = tag.as_string();
  for (const Variant &v : variants()) {
    if (name == v.tag) return &v;
  }
  return make_error(fmt::format(
      "unknown variant `{}`, expected one of `setMeta`, `insertEntry`, `updateEntryMeta`, "
      "`putContent`, `updateContentRef`, `deleteContent`",
      name));
}

// The slot numbers follow the field order in `variants()`: for `putContent`, slot 1 is the offset
// and slot 3 the reference count. Callers must have filled every slot of the variant. The last
// return serves `deleteContent`, the one tag left.
Write build(const Variant &variant, const Values &v) {
  std::string_view tag = variant.tag;
  if (tag == "setMeta") return SetMeta{v[0].text, v[1].text};
  if (tag == "insertEntry") {
    return InsertEntry{v[0].text, v[1].text, v[2].size, v[3].size, v[4].text,
                       v[5].text, v[6].text, v[7].f64,  v[8].i64};
  }
  if (tag == "updateEntryMeta") return UpdateEntryMeta{v[0].text, v[1].text, v[2].i64};
  if (tag == "putContent") return PutContent{v[0].text, v[1].size, v[2].size, v[3].i64};
  if (tag == "updateContentRef") return UpdateContentRef{v[0].text, v[1].i64};
  return DeleteContent{v[0].text};
}

// The bytes of [offset, offset + length) of the payload, or the range error.
Result<std::span<const std::uint8_t>> byte_range(std::span<const std::uint8_t> payload,
                                                 std::uint64_t offset, std::uint64_t length) {
  // The unsigned sum can wrap: offset 2^64 - 1 with length 2 gives end 1, which `end < offset`
  // catches. A zero length at the very end of the payload is allowed and gives an empty range.
  std::uint64_t end = offset + length;
  if (end < offset || end > payload.size()) {
    return make_error("store frame: byte range out of bounds");
  }
  return std::span<const std::uint8_t>(payload.data() + offset, static_cast<std::size_t>(length));
}

Status bind_created_at(Statement &stmt, int index, double x) {
  if (x - std::trunc(x) == 0 && std::fabs(x) < 9e15) {
    return stmt.bind_int64(index, static_cast<std::int64_t>(x));
  }
  return stmt.bind_double(index, x);
}

// Binds texts/values in order and runs the cached statement; returns the changed-row count.
template <class... Args>
Result<std::int64_t> run_cached(Connection &conn, std::string_view sql, const Args &...args) {
  QUELT_TRY(stmt, conn.cached(sql));
  int index = 0;
  Status st;
  // The comma fold below calls this from left to right, so the first argument gets placeholder 1.
  // After a failed bind the remaining calls do nothing, which preserves the first error. Types
  // other than `string_view` and `int64_t` go to `bind_blob`.
  auto bind_one = [&](const auto &arg) {
    if (!st.ok()) return;
    ++index;
    using T = std::decay_t<decltype(arg)>;
    if constexpr (std::is_same_v<T, std::string_view>) {
      st = stmt.bind_text(index, arg);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      st = stmt.bind_int64(index, arg);
    } else {
      st = stmt.bind_blob(index, arg);
    }
  };
  (bind_one(args), ...);
  QUELT_CHECK(std::move(st));
  QUELT_CHECK(stmt.run());
  // Read straight after the run, before another statement on the connection replaces the count.
  return conn.changes();
}

// Picks the statement by the record's type. The visitor needs an overload for each alternative of
// `Write`; adding an alternative without one does not compile.
Status apply_one(Connection &conn, std::span<const std::uint8_t> payload, const Write &write) {
  struct Visitor {
    Connection &conn;
    std::span<const std::uint8_t> payload;

    Status operator()(const SetMeta &w) const {
      QUELT_CHECK(run_cached(conn,
                             "INSERT INTO store_meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO "
                             "UPDATE SET value = excluded.value",
                             w.key, w.value));
      return {};
    }

    // Adds an entry and one reference to its content. The content's bytes are stored only when no
    // row has that hash yet.
    Status operator()(const InsertEntry &w) const {
      {
        // Bound by hand because `created_at` goes through `bind_created_at`, which `run_cached`
        // has no case for.
        QUELT_TRY(
            stmt,
            conn.cached(
                "INSERT OR IGNORE INTO entries(id, doc_id, entry_type, created_at, content_hash, "
                "receipt_order, metadata_json) VALUES(?, ?, ?, ?, ?, ?, ?)"));
        QUELT_CHECK(stmt.bind_text(1, w.id));
        QUELT_CHECK(stmt.bind_text(2, w.doc_id));
        QUELT_CHECK(stmt.bind_text(3, w.entry_type));
        QUELT_CHECK(bind_created_at(stmt, 4, w.created_at));
        QUELT_CHECK(stmt.bind_text(5, w.content_hash));
        QUELT_CHECK(stmt.bind_int64(6, w.receipt_order));
        QUELT_CHECK(stmt.bind_text(7, w.meta_json));
        QUELT_CHECK(stmt.run());
      }
      // An entry with this id already exists. Returning here keeps a repeated insert from counting
      // a second reference.
      if (conn.changes() == 0) return {};
      QUELT_TRY(
          raised,
          run_cached(conn, "UPDATE content SET ref_count = ref_count + 1 WHERE content_hash = ?",
                     w.content_hash));
      // The update doubles as the existence test: with the hash stored at count 2, it becomes 3,
      // one row is changed and the payload range is not looked at. Zero rows means that the
      // content is new.
      if (raised != 0) return {};
      // A bad range fails after the entry row went in, so undoing that row is left to the
      // surrounding transaction.
      QUELT_TRY(bytes, byte_range(payload, w.offset, w.length));
      QUELT_CHECK(run_cached(conn,
                             "INSERT INTO content(content_hash, bytes, ref_count) VALUES(?, ?, 1)",
                             w.content_hash, bytes));
      return {};
    }

    // An id that matches no entry changes nothing and still succeeds; the two content statements
    // keyed by hash below behave alike.
    Status operator()(const UpdateEntryMeta &w) const {
      QUELT_CHECK(run_cached(conn,
                             "UPDATE entries SET metadata_json = ?, receipt_order = ? WHERE id = ?",
                             w.meta_json, w.receipt_order, w.id));
      return {};
    }

    // Stores content with the count given by the caller. It is a plain INSERT, so a hash that is
    // already present fails on the primary key, unlike in `InsertEntry`.
    Status operator()(const PutContent &w) const {
      QUELT_TRY(bytes, byte_range(payload, w.offset, w.length));
      QUELT_CHECK(run_cached(conn,
                             "INSERT INTO content(content_hash, bytes, ref_count) VALUES(?, ?, ?)",
                             w.hash, bytes, w.ref_count));
      return {};
    }

    // Sets the count to the given number instead of adding to it. A count of 0 leaves the row in
    // place; removing it takes a `DeleteContent`.
    Status operator()(const UpdateContentRef &w) const {
      QUELT_CHECK(run_cached(conn, "UPDATE content SET ref_count = ? WHERE content_hash = ?",
                             w.ref_count, w.hash));
      return {};
    }

    Status operator()(const DeleteContent &w) const {
      QUELT_CHECK(run_cached(conn, "DELETE FROM content WHERE content_hash = ?", w.hash));
      return {};
    }
  };
  return std::visit(Visitor{conn, payload}, write);
}

}  // namespace

Result<Write> parse_store_write(JsonRef value) {
  Values values{};
  const Variant *variant = nullptr;
  if (value.is_object()) {
    // Looked up before the other members are read, because the tag decides which names and kinds
    // are expected. It may stand anywhere in the object.
    auto tag = value.find("op");
    if (!tag) return make_error(missing_field_text("op"));
    QUELT_TRY(found, find_variant(*tag));
    variant = found;
    for (std::size_t m = 0; m < value.size(); ++m) {
      std::string_view key = value.key_at(m);
      for (std::size_t i = 0; i < variant->fields.size(); ++i) {
        if (key == variant->fields[i].name) {
          QUELT_CHECK(convert(value.value_at(m), variant->fields[i].kind, values[i]));
          break;
        }
      }
    }
    // Runs after all conversions, so a badly typed member is reported ahead of a missing one.
    // Among several missing fields, the first in table order is named.
    for (std::size_t i = 0; i < variant->fields.size(); ++i) {
      if (!values[i].given) return make_error(missing_field_text(variant->fields[i].name));
    }
  } else if (value.is_array()) {
    if (value.size() == 0) return make_error(missing_field_text("op"));
    QUELT_TRY(found, find_variant(value.at(0)));
    variant = found;
    // The tag takes element 0. ["setMeta", "k", "v"] gives 2, as the table demands; ["setMeta",
    // "k"] gives 1 and fails with "invalid length 1, expected 2 values for `setMeta`".
    std::size_t given = value.size() - 1;
    if (given != variant->fields.size()) {
      return make_error(fmt::format("invalid length {}, expected {} values for `{}`", given,
                                    variant->fields.size(), variant->tag));
    }
    for (std::size_t i = 0; i < given; ++i) {
      QUELT_CHECK(convert(value.at(i + 1), variant->fields[i].kind, values[i]));
    }
  } else {
    return make_error(invalid_type_text(value, "a write record"));
  }
  return build(*variant, values);
}

Result<std::vector<Write>> parse_store_writes(JsonRef writes) {
  if (!writes.is_array()) return make_error(invalid_type_text(writes, "a sequence"));
  std::vector<Write> out;
  out.reserve(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    QUELT_TRY(w, parse_store_write(writes.at(i)));
    out.push_back(std::move(w));
  }
  return out;
}

Status apply_store_writes(Connection &conn, const StoreRequest &request) {
  auto writes_value = request.header().find("writes");
  if (!writes_value) return {};
  QUELT_TRY(writes, parse_store_writes(*writes_value));
  // Order matters, as a later write can depend on an earlier one. The first failure stops the
  // loop, and writes already run stay in effect until the transaction's owner rolls back.
  for (const Write &w : writes) {
    QUELT_CHECK(apply_one(conn, request.payload, w));
  }
  return {};
}

Status with_store_transaction(Connection &conn, const StoreRequest &request) {
  // SQLite does not nest BEGIN, so an open transaction is joined. Its owner then decides about
  // commit or rollback, also after a failure here.
  if (conn.in_transaction()) return apply_store_writes(conn, request);
  // IMMEDIATE takes the write lock at once, so a conflict with another writer shows up before any
  // write is applied.
  QUELT_CHECK(conn.execute("BEGIN IMMEDIATE"));
  if (auto st = apply_store_writes(conn, request); !st.ok()) {
    (void)conn.execute("ROLLBACK");
    // Returns the error of the failed write; the outcome of the rollback does not replace it.
    return st;
  }
  return conn.execute("COMMIT");
}

std::string sql_placeholders(std::size_t n) {
  std::string out;
  // Enough for n marks and n - 1 commas: n = 3 needs 5 characters of the 6 reserved.
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '?';
  }
  return out;
}

}  // namespace quelt::store
