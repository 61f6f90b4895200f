/*
 * Covers two text forms: a socket address with its port, and a ticket that packs an endpoint id,
 * an optional relay URL and direct addresses into one string. Both are tested by round trips and
 * by texts that the parsers must refuse.
 */
#include "transport/endpoint_addr.hpp"

#include <gtest/gtest.h>

namespace quelt::transport {
namespace {

// Derives the id from a secret key of 32 equal bytes, so a seed gives the same id on every run.
EndpointId some_id(uint8_t seed) {
  std::array<uint8_t, 32> k{};
  k.fill(seed);
  return SecretKey(k).public_key();
}

TEST(SocketAddr, ParsesAndPrintsBothFamilies) {
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"1.2.3.4:5", "1.2.3.4:5"},
      {"192.168.0.10:65535", "192.168.0.10:65535"},
      {"[::1]:7", "[::1]:7"},
      {"[fe80::1:2]:0", "[fe80::1:2]:0"},
  };
  for (auto [text, printed] : ok) {
    auto a = parse_socket_addr(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(socket_addr_text(*a), printed);
  }
  // Ports must fit 16 bits (65536 is one too many), an IPv6 address needs brackets to set its
  // colons apart from the port's, host names are not resolved, and surrounding spaces are not
  // trimmed.
  for (std::string_view bad : {"1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", " 1.2.3.4:5", "1.2.3:5",
                               "::1:7", "[::1]7", "[::1]:x", "host:80", "1.2.3.4:5 ", ""})
    EXPECT_FALSE(parse_socket_addr(bad)) << bad;
}

TEST(Ticket, RoundTripsIdRelayAndAddresses) {
  EndpointAddr a;
  a.id = some_id(1);
  a.relay_url = *RelayUrl::parse("https://relay.example.org/");
  a.direct = {*parse_socket_addr("10.0.0.2:4433"), *parse_socket_addr("[2001:db8::5]:9")};
  const std::string text = ticket_text(a);
  EXPECT_EQ(text.rfind("endpoint", 0), 0u);
  auto back = parse_ticket(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->id, a.id);
  ASSERT_TRUE(back->relay_url);
  EXPECT_EQ(back->relay_url->text(), "https://relay.example.org/");
  EXPECT_EQ(back->direct, a.direct);

  EndpointAddr bare{some_id(2), std::nullopt, {}};
  auto bare_back = parse_ticket(ticket_text(bare));
  ASSERT_TRUE(bare_back);
  EXPECT_FALSE(bare_back->relay_url);
  EXPECT_TRUE(bare_back->direct.empty());
  // A ticket never parses as an endpoint id, and an id never as a ticket.
  EXPECT_FALSE(EndpointId::parse(ticket_text(bare)));
  EXPECT_FALSE(parse_ticket(bare.id.to_text()));
  EXPECT_FALSE(parse_ticket(bare.id.to_base32()));
}

TEST(Ticket, RefusesDamagedTexts) {
  const std::string good =
      ticket_text({some_id(3), std::nullopt, {*parse_socket_addr("1.2.3.4:5")}});
  // The prefix "endpoint" has 8 characters, so substr(8) is the encoded part and index 8 its first
  // character, which one case replaces by "!".
  const std::string cases[] = {
      "",
      "Endpoint" + good.substr(8),      // prefix is case-sensitive
      good.substr(0, good.size() - 3),  // truncated
      good + "aa",                      // trailing bytes
      good.substr(0, 8) + "!" + good.substr(9),
      "endpoint" + std::string(5000, 'a'),  // too long
  };
  for (const auto &t : cases) EXPECT_FALSE(parse_ticket(t)) << t;
}

}  // namespace
}  // namespace quelt::transport
