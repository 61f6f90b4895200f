// A store folder of its own per test, with helpers that send requests through the body of
// `store_call` the way the page does and split the reply frames.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/store_frame.hpp"
#include "store/store_call.hpp"
#include "store/store_registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::store::testing {

using namespace frame;

// Sends one request frame through the command's body; the reply decoded, or the error text.
inline Result<StoreFrame> call(const StoreRegistryHandle &registry, const Json &header,
                               const Bytes &payload = {}) {
  QUELT_TRY(reply, store_call_body(registry, encode_store_frame(header, payload)));
  return decode_store_frame(reply);
}

inline Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// An insertEntry write whose content is `content`, appended to `payload`.
inline Json insert_entry(Bytes &payload, std::string_view id, std::string_view hash,
                         std::string_view content, std::int64_t receipt_order = 0,
                         std::string_view doc = "doc") {
  Json w = Json::object();
  w["op"] = "insertEntry";
  w["id"] = id;
  w["metaJson"] = std::string("{\"id\":\"") + std::string(id) + "\"}";
  w["offset"] = payload.size();
  w["length"] = content.size();
  w["contentHash"] = hash;
  w["docId"] = doc;
  w["entryType"] = "t";
  w["createdAt"] = 1700000000000.0;
  w["receiptOrder"] = receipt_order;
  payload.insert(payload.end(), content.begin(), content.end());
  return w;
}

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return tmp_.path() / "SQLite"; }

  Result<StoreFrame> send(const Json &header, const Bytes &payload = {}) {
    return call(registry_, header, payload);
  }

  // Sends and expects success; returns the reply.
  StoreFrame ok(const Json &header, const Bytes &payload = {}) {
    auto r = send(header, payload);
    EXPECT_TRUE(r.ok()) << header.dump() << " -> " << (r.ok() ? "" : r.error());
    return r.ok() ? std::move(r).value() : StoreFrame{};
  }

  std::string err(const Json &header, const Bytes &payload = {}) {
    auto r = send(header, payload);
    EXPECT_FALSE(r.ok()) << header.dump();
    return r.ok() ? std::string() : r.error();
  }

  std::int64_t open_store(std::string_view scope = "s", std::string_view db = "d",
                          std::string_view kind = "k") {
    Json h = {{"op", "open"}, {"scope", scope}, {"dbId", db}, {"kind", kind}};
    return ok(h).header.get<std::int64_t>();
  }

  // A per-store request header.
  static Json op(std::int64_t store, std::string_view name, Json extra = Json::object()) {
    Json h = {{"op", name}, {"store", store}};
    for (auto it = extra.begin(); it != extra.end(); ++it) h[it.key()] = it.value();
    return h;
  }

  testing_support::TempDir tmp_{"quelt-store"};
  StoreRegistryHandle registry_ = new_store_registry(tmp_.path() / "SQLite");
};

}  // namespace quelt::store::testing
