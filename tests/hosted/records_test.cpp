// The hosted-app records: the head of a page's answer, read from parsed values in both shapes.
#include "hosted/records.hpp"

#include <gtest/gtest.h>

#include "tests/support/records.hpp"

namespace quelt {
namespace {

using namespace hosted;
using namespace testing_support;

TEST(HostedResponseHeaderReader, HeadersDefaultToEmpty) {
  // The array form goes by position, so `[7,200]` fills id and status and stops before headers.
  // That short array has to read the same as an object without the key.
  for (auto text : {R"({"id":7,"status":200})", R"([7,200])"}) {
    auto r = record_from<HostedResponseHeader>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->id, 7u);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->headers.empty());
  }
  auto h =
      record_from<HostedResponseHeader>(R"({"id":1,"status":404,"headers":{"x":"1","a":"2"}})");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->headers, (json_io::TextMap{{"a", "2"}, {"x", "1"}}));
  EXPECT_EQ(record_error<HostedResponseHeader>(R"({"id":-3,"status":200})"),
            "invalid value: integer `-3`, expected u64");
  // An array may be shorter than the record but not longer: headers is the third and last
  // position, so a fourth element is refused instead of being ignored.
  EXPECT_EQ(record_error<HostedResponseHeader>(R"([1,200,{},4])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(record_error<HostedResponseHeader>(R"({"id":1,"status":200,"headers":{"a":1}})"),
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace quelt
