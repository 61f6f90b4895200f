#include "store/reply_builder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelt::store {
namespace {

using namespace frame;

TEST(ReplyBuilder, WritesWhatTheGeneralWriterWrites) {
  // Every byte that needs escaping, at every offset within the 16-byte blocks the writer works
  // in, between plain text and multi-byte UTF-8; several escapes in one block; escaped JSON.
  std::vector<std::string> texts = {"", "plain ascii text longer than a word",
                                    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f"};
  for (int c = 0; c < 0x20; ++c) texts.push_back(std::string(1, static_cast<char>(c)));
  texts.push_back(std::string(70, '"'));
  texts.push_back(std::string(40, '\\') + "\x01\"\n" + std::string(33, 'x') + "\t\\");
  texts.push_back(R"({"id":"entry-0123456789abcdef","doc":"doc-7","type":"change","seq":71})");
  for (int offset = 0; offset < 40; ++offset) {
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
