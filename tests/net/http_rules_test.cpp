// The request and response rules of the page's HTTP requests, as tables.
#include "net/http_rules.hpp"

#include <gtest/gtest.h>

#include "net/net_fetches.hpp"

namespace quelt::net {
namespace {

// Names match in any letter case, some whole and some by prefix. The false rows mark the edges:
// "proxy" and "sec" lack the hyphen that Proxy-Authorization and Sec-Fetch-Mode have, and in
// "x-sec-token" the "sec-" is not at the start.
TEST(HttpRules, RequestHeadersThatAreNotSent) {
  const std::pair<const char *, bool> cases[] = {
      {"Cookie", true},
      {"HOST", true},
      {"Sec-Fetch-Mode", true},
      {"Proxy-Authorization", true},
      {"connection", true},
      {"Keep-Alive", true},
      {"Transfer-Encoding", true},
      {"TE", true},
      {"Origin", true},
      {"Referer", true},
      {"Accept-Encoding", true},
      {"Content-Length", true},
      {"x-sec-token", false},
      {"proxy", false},
      {"sec", false},
      {"user-agent", false},
      {"Authorization", false},
      {"Content-Type", false},
  };
  for (const auto &[name, dropped] : cases)
    EXPECT_EQ(is_dropped_request_header(name), dropped) << name;
}

TEST(HttpRules, TokensAndValues) {
  EXPECT_TRUE(is_method_token("GET"));
  EXPECT_TRUE(is_method_token("get"));
  EXPECT_TRUE(is_method_token("PROPFIND"));
  EXPECT_FALSE(is_method_token(""));
  EXPECT_FALSE(is_method_token("GE T"));
  EXPECT_FALSE(is_method_token("G(ET"));
  // Tab, space and bytes above 0x7F may stand in a value, here the two UTF-8 bytes of one letter;
  // CR, LF, NUL and DEL may not.
  EXPECT_TRUE(is_header_value("a\tb \xC3\xA9"));
  EXPECT_FALSE(is_header_value("a\r\nb"));
  // The explicit length 3 keeps the NUL inside the string. A bare literal would end at it, and the
  // check would see only "a".
  EXPECT_FALSE(is_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_header_value("a\x7F"));
  EXPECT_FALSE(is_header_name("bad name"));
}

TEST(HttpRules, ReasonPhrasesAreTheRegistrysNotTheServers) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(308), "Permanent Redirect");
  // A status without a registered phrase gives an empty string, and so does 0, which is no HTTP
  // status.
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(reason_phrase(0), "");
}

TEST(HttpRules, ResponseHeadersForThePage) {
  const HeaderList raw = {{"X-A", "1"},        {"Set-Cookie", "a=1"}, {"X-B", "2"},
                          {"SET-COOKIE", "b"}, {"x-a", "3"},          {"X-Utf8", "caf\xC3\xA9"},
                          {"X-Tab", "a\tb"}};
  // Names come out in lower case and sorted, and repeated names stay separate entries in their
  // order of arrival, so "1" comes before "3". Both spellings of Set-Cookie are gone, and so is
  // the header whose value is not ASCII, although is_header_value accepts such bytes.
  const HeaderList want = {{"x-a", "1"}, {"x-a", "3"}, {"x-b", "2"}, {"x-tab", "a\tb"}};
  EXPECT_EQ(page_response_headers(raw), want);
}

TEST(HttpRules, EventStreams) {
  // The type is matched as a prefix, after leading blanks and in any letter case, which is why
  // "text/event-streaming" counts as a stream.
  const std::pair<const char *, bool> cases[] = {
      {" Text/Event-Stream;charset=utf-8", true},
      {"text/event-streaming", true},
      {"\ttext/event-stream", true},
      {"text/plain", false},
      {"text/event", false},
  };
  for (const auto &[type, streamed] : cases)
    EXPECT_EQ(is_event_stream({{"Content-Type", type}}), streamed) << type;
  EXPECT_FALSE(is_event_stream({}));
  // A matching prefix is not enough: the byte 0x80 after it makes the answer false.
  EXPECT_FALSE(is_event_stream({{"content-type", "text/event-stream\x80"}}));
  // A later Content-Type of another type does not undo the first one.
  EXPECT_TRUE(is_event_stream({{"content-type", "text/event-stream"}, {"Content-Type", "x/y"}}));
}

TEST(HttpRules, RedirectSteps) {
  struct Case {
    int status;
    const char *method;
    const char *next;
    bool keep_body;
  };
  // 301 and 302 turn POST into GET but leave PUT alone, 303 turns PUT into GET as well but keeps
  // HEAD, and 307 and 308 change nothing. In these rows the body is dropped exactly where the
  // method changes.
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", true}, {302, "PUT", "PUT", true},
      {307, "POST", "POST", true}, {308, "PUT", "PUT", true},   {301, "GET", "GET", true},
  };
  for (const auto &c : cases) {
    auto step = redirect_step(c.status, c.method);
    EXPECT_EQ(step.method, c.next) << c.status << " " << c.method;
    EXPECT_EQ(step.keep_body, c.keep_body) << c.status << " " << c.method;
  }
  const HeaderList headers = {
      {"Authorization", "x"}, {"cookie", "y"}, {"Content-Type", "t"}, {"X", "1"}};
  // With the second argument false the credentials go, whatever their letter case; with the third
  // false, as below, Content-Type goes with the body it described. The remaining headers keep
  // their order.
  EXPECT_EQ(redirect_headers(headers, false, true),
            (HeaderList{{"Content-Type", "t"}, {"X", "1"}}));
  EXPECT_EQ(redirect_headers(headers, true, false),
            (HeaderList{{"Authorization", "x"}, {"cookie", "y"}, {"X", "1"}}));
}

TEST(HttpRules, LocationsResolveAgainstTheResponseUrl) {
  auto base = url::parse("http://h.example:8080/a/b?q=1");
  auto page = url::parse("https://a.example/dir/page?q=1#f");
  // This has to stop the test on failure, because the table below dereferences both results.
  ASSERT_TRUE(base.ok() && page.ok());
  struct Case {
    const url::Url &against;
    const char *location;
    const char *want;
  };
  // "//cdn.example/y" inherits only the scheme, so port 8080 is not carried over, while "sib"
  // replaces the last path segment, "b". An empty location keeps the query but loses the fragment
  // "#f". In an https URL backslashes count as slashes, and "https:" without slashes after it is
  // read as a relative path.
  const Case cases[] = {
      {*base, "https://other.example/x", "https://other.example/x"},
      {*base, "//cdn.example/y", "http://cdn.example/y"},
      {*base, "/root", "http://h.example:8080/root"},
      {*base, "sib", "http://h.example:8080/a/sib"},
      {*base, "../up", "http://h.example:8080/up"},
      {*base, "?z=2", "http://h.example:8080/a/b?z=2"},
      // Forms that a hand-made join gets wrong: the URL rules decide (the url tests compare
      // many more with Node).
      {*page, "#frag", "https://a.example/dir/page?q=1#frag"},
      {*page, "https:evil.example/x", "https://a.example/dir/evil.example/x"},
      {*page, "/\\evil.example/x", "https://evil.example/x"},
      {*page, "\\\\evil.example\\x", "https://evil.example/x"},
      {*page, "  /x", "https://a.example/x"},
      {*page, "", "https://a.example/dir/page?q=1"},
  };
  for (const auto &c : cases) {
    auto got = resolve_location(c.against, c.location);
    ASSERT_TRUE(got.ok()) << c.location << ": " << got.error();
    EXPECT_EQ(got->href(), c.want) << c.location;
  }
  // 99999 is above the largest port, 65535, so the result holds the parser's error text instead of
  // a URL.
  EXPECT_EQ(resolve_location(*page, "//h:99999/").error(), "invalid port number");
}

}  // namespace
}  // namespace quelt::net
