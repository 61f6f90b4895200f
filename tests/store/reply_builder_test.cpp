#include "store/reply_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelt::store {
namespace {

TEST(ReplyBuilder, WritesWhatTheGeneralWriterWrites) {
  // Every byte that needs escaping, at every offset within a word, between plain text and
  // multi-byte UTF-8.
  std::vector<std::string> texts = {"", "plain ascii text longer than a word",
                                    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f"};
  for (int c = 0; c < 0x20; ++c) texts.push_back(std::string(1, static_cast<char>(c)));
  for (int offset = 0; offset < 17; ++offset) {
    for (char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
      texts.push_back(std::string(offset, 'a') + special + "tail\xc3\xa9" + std::string(9, 'b'));
    }
  }
  for (const std::string &t : texts) {
    ReplyBuilder reply;
    reply.raw('[');
    reply.string(t);
    reply.raw(',');
    reply.number(18446744073709551615ULL);
    reply.raw(']');
    Bytes payload = {9, 8};
    Bytes got = reply.finish(payload);
    Json header = Json::array({t, 18446744073709551615ULL});
    EXPECT_EQ(got, encode_store_frame(header, payload)) << Json(t).dump();
  }
}

}  // namespace
}  // namespace quelt::store
