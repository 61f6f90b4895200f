/*
 * Checks that RelayUrl::parse brings http and https URLs to one normal text and refuses the listed
 * bad ones with an error that opens with a fixed phrase.
 */
#include "transport/relay_url.hpp"

#include <gtest/gtest.h>

namespace quelt::transport {
namespace {

TEST(RelayUrl, AcceptsHttpAndHttpsUrlsAndNormalises) {
  // Scheme and host become lower case and a missing path becomes "/", while path, query and port
  // stay.
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"https://relay.example.org", "https://relay.example.org/"},
      {"HTTPS://Relay.Example.org/x?y", "https://relay.example.org/x?y"},
      {"http://10.0.0.1:3340/", "http://10.0.0.1:3340/"},
      {"https://[2001:db8::1]:443/", "https://[2001:db8::1]:443/"},
  };
  for (auto [in, out] : ok) {
    auto u = RelayUrl::parse(in);
    ASSERT_TRUE(u) << in << ": " << u.error();
    EXPECT_EQ(u->text(), out);
  }
}

TEST(RelayUrl, RefusesOtherSchemesHostlessAndUnsafeTexts) {
  for (std::string_view bad : {"", "relay.example.org", "ftp://relay.example.org/", "https://",
                               "https:///x", "https://user:pw@relay.example.org/",
                               "https://relay example.org/", "https://relay.example.org:99999/",
                               "https://relay.example.org:/", "https://rel\nay.org/"}) {
    auto u = RelayUrl::parse(bad);
    EXPECT_FALSE(u) << bad;
    if (!u) {
      // rfind with position 0 tests for a prefix.
      EXPECT_EQ(u.error().rfind("invalid relay URL", 0), 0u);
    }
  }
  // Well formed apart from its length of 14 + 1,100 = 1,114 characters.
  EXPECT_FALSE(RelayUrl::parse("https://a.org/" + std::string(1100, 'x')));
}

}  // namespace
}  // namespace quelt::transport
