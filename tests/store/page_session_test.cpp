// A page's session with its stores as it crosses the command layer: every request is a store
// frame sent as Base64 text in a JSON string, every reply comes back the same way.
#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "base/ipc_body.hpp"
#include "store_fixture.hpp"

namespace quelt::store::testing {
namespace {

using namespace frame;

class PageSessionTest : public StoreTest {
 protected:
  // One call as the page makes it: Base64 frame in, Base64 frame out (or the rejection text).
  Result<StoreFrame> page_call(const Json &header, const Bytes &payload = {}) {
    nlohmann::json body = base64_encode(encode_store_frame(header, payload));
    QUELT_TRY(bytes, ipc_body_bytes(body));
    QUELT_TRY(reply, store_call_body(registry_, bytes.bytes()));
    auto resolved = nlohmann::json::parse(bytes_to_json_base64(reply));
    auto decoded = base64_decode(resolved.get<std::string>());
    EXPECT_TRUE(decoded.ok());
    return decode_store_frame(*decoded);
  }
};

TEST_F(PageSessionTest, OpenWriteReadPageDelete) {
  ASSERT_TRUE(page_call({{"op", "reset"}}).ok());
  auto opened = page_call({{"op", "open"}, {"scope", "ws"}, {"dbId", "db1"}, {"kind", "docs"}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::int64_t id = opened->header.get<std::int64_t>();

  Bytes payload;
  Json writes = Json::array();
  for (int i = 0; i < 250; ++i) {
    std::string n = std::to_string(i);
    writes.push_back(insert_entry(payload, "e" + n, "h" + std::to_string(i % 50),
                                  "body " + std::to_string(i % 50), i / 2));
  }
  ASSERT_TRUE(page_call({{"op", "begin"}, {"store", id}}).ok());
  ASSERT_TRUE(page_call({{"op", "commit"}, {"store", id}, {"writes", writes}}, payload).ok());

  auto rows = page_call({{"op", "getEntryRows"}, {"store", id}, {"ids", {"e7", "e57", "nope"}}});
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->header.size(), 2u);
  // Cut the payload by `length`, as the page does.
  std::size_t at = 0;
  for (const Json &row : rows->header) {
    std::size_t len = row["length"];
    EXPECT_EQ(std::string(rows->payload.begin() + at, rows->payload.begin() + at + len), "body 7");
    at += len;
  }
  EXPECT_EQ(at, rows->payload.size());
  EXPECT_EQ(page_call({{"op", "countContent"}, {"store", id}})->header, 50);

  // Page through everything with the last entry seen as the cursor.
  std::size_t seen = 0;
  Json cursor = Json::object();
  for (;;) {
    Json h = {{"op", "scanMetadataJson"}, {"store", id}, {"limit", 40}};
    for (auto it = cursor.begin(); it != cursor.end(); ++it) h[it.key()] = it.value();
    auto page = page_call(h);
    ASSERT_TRUE(page.ok()) << page.error();
    if (page->header.empty()) break;
    seen += page->header.size();
    std::string last = Json::parse(page->header.back().get<std::string>())["id"];
    int n = std::stoi(last.substr(1));
    cursor = {{"cursorReceiptOrder", n / 2}, {"cursorId", last}};
  }
  EXPECT_EQ(seen, 250u);

  auto deleted = page_call({{"op", "deleteStores"}, {"scope", "ws"}, {"dbId", "db1"}});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->header, 1);
  auto gone = page_call({{"op", "countEntries"}, {"store", id}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "store " + std::to_string(id) + " is not registered");
  EXPECT_EQ(page_call({{"op", "list"}})->header, Json::array());
}

TEST_F(PageSessionTest, BodyErrorsComeFirst) {
  for (auto [body, error] :
       {std::pair<nlohmann::json, std::string>{"not base64!", "expected base64"},
        {nlohmann::json::array({1, 300}), "expected a byte array"},
        {nlohmann::json::object(), "expected a binary frame"}}) {
    auto bytes = ipc_body_bytes(body);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), error);
  }
  auto short_frame = store_call_body(registry_, Bytes{1, 2});
  ASSERT_FALSE(short_frame.ok());
  EXPECT_EQ(short_frame.error(), "store frame too short");
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

}  // namespace
}  // namespace quelt::store::testing
