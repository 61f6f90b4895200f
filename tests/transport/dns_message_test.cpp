/*
 * Converts between a Message and DNS wire bytes in both directions. A full announcement goes
 * through encode and then decode and must come back field by field, while hand-written packets go
 * to decode alone, so compression pointers and damaged input are tested without help from encode.
 * The last tests cover names that encode must refuse and the helpers that compare and split names.
 */
#include "transport/mdns/dns_message.hpp"

#include <gtest/gtest.h>

namespace quelt::transport::mdns {
namespace {

TEST(DnsMessage, RoundTripsTheRecordsOfAnAnnouncement) {
  Message m;
  m.response = true;
  m.questions.push_back({"_irohv1._udp.local.", kPtr, true});
  // Fields that a type does not carry must come back at the defaults given here, since the loop
  // below compares them for every record. The PTR leaves cache_flush false because several hosts
  // may answer for that name.
  m.records = {
      Record{"_irohv1._udp.local.", kPtr, false, 120, "abc._irohv1._udp.local.", 0, {}, {}},
      Record{"abc._irohv1._udp.local.", kSrv, true, 120, "abc.local.", 4433, {}, {}},
      Record{"abc._irohv1._udp.local.", kTxt, true, 120, "", 0, {"user-data=quelt", "x"}, {}},
      Record{"abc.local.", kA, true, 120, "", 0, {}, asio::ip::make_address("10.1.2.3")},
      Record{"abc.local.", kAaaa, true, 120, "", 0, {}, asio::ip::make_address("fe80::1")},
  };
  auto bytes = encode(m);
  ASSERT_TRUE(bytes) << bytes.error();
  auto back = decode(*bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->response);
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_TRUE(back->questions[0].unicast_response);
  ASSERT_EQ(back->records.size(), m.records.size());
  for (size_t i = 0; i < m.records.size(); ++i) {
    const auto &a = m.records[i], &b = back->records[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.cache_flush, a.cache_flush);
    EXPECT_EQ(b.ttl, a.ttl);
    EXPECT_EQ(b.target, a.target);
    EXPECT_EQ(b.port, a.port);
    EXPECT_EQ(b.txt, a.txt);
    EXPECT_EQ(b.address, a.address);
  }
}

TEST(DnsMessage, FollowsBackwardCompressionPointers) {
  // One PTR record named "_s._udp.local." whose target "x" points back at that name.
  std::vector<uint8_t> msg = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Starts at offset 12, right after the header, which is the offset that the pointer below names.
  const uint8_t name[] = {2, '_', 's', 4, '_', 'u', 'd', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0};
  msg.insert(msg.end(), std::begin(name), std::end(name));
  // Type 12 (PTR), class 1, TTL 120 and 4 bytes of data: the label "x" takes two, and 0xc0 with 12
  // is a pointer to offset 12, so the owner name follows "x.".
  const uint8_t rest[] = {0, 12, 0, 1, 0, 0, 0, 120, 0, 4, 1, 'x', 0xc0, 12};
  msg.insert(msg.end(), std::begin(rest), std::end(rest));
  auto m = decode(msg);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->records.size(), 1u);
  EXPECT_EQ(m->records[0].name, "_s._udp.local.");
  EXPECT_EQ(m->records[0].target, "x._s._udp.local.");
  EXPECT_EQ(m->records[0].ttl, 120u);
}

TEST(DnsMessage, RefusesMalformedInput) {
  // The self pointer sits at offset 12 and names offset 12, so a decoder that followed it without
  // demanding progress would never return.
  const std::vector<std::vector<uint8_t>> cases = {
      {},                                          // no header
      {0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0},     // a question that is missing
      {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // a record cut short
      {0,    0,  0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0,
       0xc0, 12, 0,    1, 0, 1, 0, 0, 0, 1, 0, 4},  // self pointer
      {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
       0, 1, 0,    1, 0, 0, 0, 1, 0, 3, 1, 2, 3},  // A of 3 bytes
      {0, 0,  0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0,  0,
       0, 16, 0,    1, 0, 0, 0, 1, 0, 2, 5, 'a'},  // TXT overruns
      {0, 0, 0x84, 0, 0x10, 0, 0, 0, 0, 0, 0, 0},  // 4096 questions announced
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(decode(cases[i])) << "case " << i;
  EXPECT_FALSE(decode(std::vector<uint8_t>(9001, 0)));
}

TEST(DnsMessage, EncodeRefusesNamesDnsCannotCarry) {
  Message m;
  // A label holds 63 bytes at most, since the top two bits of its length byte mark a pointer.
  m.questions.push_back({std::string(64, 'a') + ".local.", kPtr, false});
  EXPECT_FALSE(encode(m));
  // An empty label would be written as a zero length byte, which ends the name early.
  m.questions = {{"a..local.", kPtr, false}};
  EXPECT_FALSE(encode(m));
}

TEST(DnsMessage, NamesCompareWithoutCase) {
  EXPECT_TRUE(names_equal("_IROHv1._udp.LOCAL.", "_irohv1._udp.local."));
  EXPECT_FALSE(names_equal("_irohv1._udp.local", "_irohv1._udp.local."));
  EXPECT_EQ(first_label("abc._irohv1._udp.local."), "abc");
  EXPECT_EQ(first_label("abc"), "abc");
}

}  // namespace
}  // namespace quelt::transport::mdns
