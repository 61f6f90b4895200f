// The exchange commands from their request bodies: the frame and head checks in order, and a
// read, a write, a listing and a removal against a registered folder.
#include "files/exchange_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/store_frame.hpp"
#include "tests/files/files_fixture.hpp"

namespace quelt::files {
namespace {

using namespace testing;

// A frame with the head's text as given.
Bytes frame_with_head(std::string_view head, std::string_view payload = "") {
  // Lays out a store frame by hand: four bytes of head length, the head, then the payload. The
  // head is taken as text, so a test can send JSON that is malformed or has repeated keys, which a
  // JSON value could not hold.
  Bytes out(4);
  auto n = static_cast<std::uint32_t>(head.size());
  // The length goes lowest byte first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(FileHeaderFrame, ChecksFrameHeadAndIdentityInOrder) {
  struct Row {
    Bytes body;
    std::string expect;
  };
  // From the outside in: too few bytes for the length field, then a length of 9 with one byte
  // behind it, then faults in the head's JSON, and last an empty identity in a head that is
  // otherwise complete.
  const std::vector<Row> rows = {
      {bytes_of("ab"), "store frame too short"},
      {Bytes{9, 0, 0, 0, '{'}, "store frame truncated"},
      {frame_with_head(R"({"identityId":"i"})"), "missing field `path` at line 1 column 18"},
      {frame_with_head(R"({"identityId":"i","path":"p","path":"q"})"),
       "duplicate field `path` at line 1 column 35"},
      {frame_with_head(R"(["i"])"),
       "invalid length 1, expected struct FileHeader with 2 elements at line 1 column 5"},
      {frame_with_head(R"({"identityId":"","path":"p"})"), "invalid identity id"},
  };
  for (const auto &row : rows) {
    auto decoded = decode_file_header_frame(row.body);
    ASSERT_FALSE(decoded.ok()) << row.expect;
    EXPECT_EQ(decoded.error(), row.expect);
  }
  // The head may also be an array, read by position: the identity first, then the path. The array
  // with one element above fails for its length, not for being an array.
  auto ok = decode_file_header_frame(frame_with_head(R"(["id","a/b"])", "payload"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->header.identity_id, "id");
  EXPECT_EQ(ok->header.path, "a/b");
  EXPECT_EQ(ok->payload, bytes_of("payload"));
}

TEST(ExchangeCommands, WriteListReadAndRemoveThroughTheRegistry) {
  TempDir dir("excmd");
  fs::create_directories(dir / "shared");
  ExchangeFolders folders(dir / "exchange-folders.json", {{"me", dir / "shared"}});
  put_file(dir / "shared" / "Notes.txt", "top");

  ASSERT_TRUE(
      exchange_write(
          folders, frame_with_head(R"({"identityId":"me","path":"quelt-out/run/r.txt"})", "result"))
          .ok());
  auto listed = exchange_list(folders, "me");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  std::vector<std::string> texts;
  // The modification time differs from run to run, so each entry's text is cut off before that
  // field.
  for (const auto &e : *listed)
    texts.push_back(e.dump().substr(0, e.dump().find(",\"modifiedMs\"")));
  // The listing is ordered by time, and these two files are written moments apart, so the texts
  // are sorted to make the comparison stable.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"path":"Notes.txt","size":3)",
                                             R"({"path":"quelt-out/run/r.txt","size":6)"}));

  // In the raw string each doubled backslash is JSON for a single one. The path arrives as
  // quelt-out\run\r.txt and finds the file that was written with forward slashes.
  auto read = exchange_read(
      folders, frame_with_head(R"({"identityId":"me","path":"quelt-out\\run\\r.txt"})"));
  ASSERT_TRUE(read.ok()) << read.error();
  auto frame = frame::decode_store_frame(*read);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->header.dump(), R"({"name":"r.txt","size":6})");
  EXPECT_EQ(frame->payload, bytes_of("result"));

  ASSERT_TRUE(exchange_remove(folders, "me", "quelt-out/run").ok());
  EXPECT_FALSE(fs::exists(dir / "shared" / "quelt-out" / "run"));

  // The identity is checked before the folder, the folder before the path.
  EXPECT_EQ(exchange_list(folders, "a\nb").error(), "invalid identity id");
  EXPECT_EQ(exchange_remove(folders, "other", "..").error(), "No exchange folder is set up.");
  EXPECT_EQ(exchange_remove(folders, "me", "..").error(), "Invalid path segment \"..\".");
  fs::remove_all(dir / "shared");
  // The folder is still registered but gone from the disk, which gives a different text from an
  // identity that has no folder at all.
  EXPECT_EQ(exchange_read(folders, frame_with_head(R"(["me","x"])")).error(),
            "The exchange folder " + (dir / "shared").string() + " is not there any more.");
}

}  // namespace
}  // namespace quelt::files
