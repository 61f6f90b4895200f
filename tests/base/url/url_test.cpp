// Direct expectations for the forms the shell relies on (these also hold without node).
#include "base/url/url.hpp"

#include <gtest/gtest.h>

namespace {

// One input and the three strings its parsed form must give back. Every field is compared as text,
// so a row pins the exact serialisation and not just an equivalent URL.
struct Row {
  const char *input;
  const char *href;
  // Compared with host_and_port(), so a port stays in it unless it is the scheme's default: http
  // keeps :8080 and drops :80. It is empty for a URL without a host.
  const char *host;
  // The literal text "null" stands for an opaque origin, as mailto, file and foo have. A blob URL
  // takes the origin of the URL inside it.
  const char *origin;
};

TEST(Url, SerialisesHrefHostAndOrigin) {
  const Row rows[] = {
      {"HTTP://Quelt.LocalHost/index.html", "http://quelt.localhost/index.html", "quelt.localhost",
       "http://quelt.localhost"},
      {"http://quelt.localhost:80/", "http://quelt.localhost/", "quelt.localhost",
       "http://quelt.localhost"},
      {"http://quelt.localhost:8080/x", "http://quelt.localhost:8080/x", "quelt.localhost:8080",
       "http://quelt.localhost:8080"},
      {"https://a.example:443/p q", "https://a.example/p%20q", "a.example", "https://a.example"},
      {"wss://a.example:443", "wss://a.example/", "a.example", "wss://a.example"},
      {"ftp://a.example:21/f", "ftp://a.example/f", "a.example", "ftp://a.example"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", "http://127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]:81/", "http://[::1]:81/", "[::1]:81", "http://[::1]:81"},
      {"http://münchen.de/", "http://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de",
       "http://xn--mnchen-3ya.de"},
      {"http://a/b/../c/./d", "http://a/c/d", "a", "http://a"},
      {"blob:http://quelt.localhost/id", "blob:http://quelt.localhost/id", "",
       "http://quelt.localhost"},
      {"mailto:A@B.example", "mailto:A@B.example", "", "null"},
      {"file:///etc/hosts", "file:///etc/hosts", "", "null"},
      {"foo://Host:12/x", "foo://Host:12/x", "Host:12", "null"},
      {"about:blank", "about:blank", "", "null"},
      // Standard results where Node 20 differs (see the end of url_corpus.txt).
      {"foo://h/..", "foo://h/", "h", "null"},
      {"foo:/..", "foo:/", "", "null"},
      {"foo://h/..?q", "foo://h/?q", "h", "null"},
      {"file:///u:x/..", "file:///", "", "null"},
      {"file:///C:/..", "file:///C:/", "", "null"},
  };
  for (const auto &row : rows) {
    auto url = quelt::url::parse(row.input);
    // An ASSERT, because the lines below dereference the result. A row that fails to parse
    // therefore ends the test, and later rows are not tried.
    ASSERT_TRUE(url.ok()) << row.input;
    EXPECT_EQ(url->href(), row.href) << row.input;
    EXPECT_EQ(url->host_and_port(), row.host) << row.input;
    EXPECT_EQ(url->origin(), row.origin) << row.input;
  }
}

// Each failure carries its own text from the parser's list.
TEST(Url, FailuresNameTheirCause) {
  // Several inputs sit just past a limit: 65536 is one above the highest port, 256 one above the
  // highest byte, and 09 is read as octal, where 9 is no digit. In a.b.0x100000000 the numeric
  // last label makes the whole host an IPv4 address, hence that error and not a domain one.
  const std::pair<const char *, const char *> rows[] = {
      {"example.com", "relative URL without a base"},
      {"/relative", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"1http://a/", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/", "empty host"},
      {"http://:80/", "empty host"},
      {"http://a:65536/", "invalid port number"},
      {"foo://h:x/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://09/", "invalid IPv4 address"},
      {"http://a.b.0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"http://exa%00mple/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"foo://a^b/", "invalid domain character"},
      {"http://xn--a/", "invalid international domain name"},
      {"http://\xe2\x80\x8f.example/", "invalid international domain name"},
  };
  for (const auto &[input, text] : rows) {
    auto url = quelt::url::parse(input);
    // The streamed href() is evaluated only when the assertion fails, which is when a URL exists
    // to print.
    ASSERT_FALSE(url.ok()) << input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), text) << input;
  }
  // No slash follows the scheme, so the path is opaque and nothing can be resolved against it
  // except a lone fragment.
  auto opaque = quelt::url::parse("mailto:a@b.example?x");
  ASSERT_TRUE(opaque.ok());
  // Node 20 accepts the second (see url_differential_test.cpp); the standard does not.
  for (const char *input : {"x", "a?b#c"})
    EXPECT_EQ(quelt::url::parse(input, &*opaque).error(),
              "relative URL with a cannot-be-a-base base")
        << input;
  // The one reference an opaque base accepts: the base's path and query stay, and the fragment is
  // appended.
  auto kept = quelt::url::parse("#f", &*opaque);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->href(), "mailto:a@b.example?x#f");
}

}  // namespace
