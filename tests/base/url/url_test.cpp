// Direct expectations for the forms the shell relies on (these also hold without node).
#include "base/url/url.hpp"

#include <gtest/gtest.h>

namespace {

struct Row {
  const char *input;
  const char *href;
  const char *host;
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
    ASSERT_TRUE(url.ok()) << row.input;
    EXPECT_EQ(url->href(), row.href) << row.input;
    EXPECT_EQ(url->host_and_port(), row.host) << row.input;
    EXPECT_EQ(url->origin(), row.origin) << row.input;
  }
}

TEST(Url, RejectsWhatIsNotAnAbsoluteUrl) {
  const char *inputs[] = {
      "example.com",
      "/relative",
      "",
      "http://",
      "http://a:65536/",
      "http://a b/",
      "http://1.2.3.256/",
      "http://[::1/",
      "http://[1::2::3]/",
      "http://exa%00mple/",
      "http://user@/",
      "foo://h:x/",
      "1http://a/",
      "http://09/",
      "http://a.b.0x100000000/",
  };
  for (const char *input : inputs) {
    auto url = quelt::url::parse(input);
    EXPECT_FALSE(url.ok()) << input;
    if (!url.ok()) {
      EXPECT_EQ(url.error(), "not a URL");
    }
  }
}

}  // namespace
