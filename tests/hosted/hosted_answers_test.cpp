// The parts of hosted apps that need no web view: which hosts are app and relay hosts, the
// request table's ids and its one answer per request, and how the page's answer becomes the
// response (status range, header rules, body kept as sent).
#include <gtest/gtest.h>

#include <string>

#include "hosted/hosted_hosts.hpp"
#include "hosted/hosted_requests.hpp"
#include "hosted/respond.hpp"

namespace quelt::hosted {
namespace {

TEST(HostedHosts, AppAndRelayHostsByTheirRules) {
  // An app host is `app-`, a first part of up to 13 characters, one hyphen and a second part,
  // neither of them empty: `app-a-b-c` has a hyphen too many, and `app-a_b` a character that is
  // not accepted. The whole host has to match, so a label in front or a suffix behind makes it
  // Unknown.
  const std::pair<const char *, HostedHost> cases[] = {
      {"app-k3-9f0a.queltapp.localhost", HostedHost::App},
      {"app-a-b.queltapp.localhost", HostedHost::App},
      {"app-abcdefghijklm-x.queltapp.localhost", HostedHost::App},       // A of 13
      {"app-abcdefghijklmn-x.queltapp.localhost", HostedHost::Unknown},  // A of 14
      {"app-a-b-c.queltapp.localhost", HostedHost::Unknown},
      {"app-a-.queltapp.localhost", HostedHost::Unknown},
      {"app--b.queltapp.localhost", HostedHost::Unknown},
      {"App-a-b.queltapp.localhost", HostedHost::Unknown},
      {"app-A-b.queltapp.localhost", HostedHost::Unknown},  // the app test does not lower-case
      {"app-a_b.queltapp.localhost", HostedHost::Unknown},
      {"app-a-b.queltapp.localhost.evil", HostedHost::Unknown},
      {"x.app-a-b.queltapp.localhost", HostedHost::Unknown},
      {"other.queltapp.localhost", HostedHost::Unknown},
      {"queltapp.localhost", HostedHost::Unknown},
      {"quelt-relay.queltapp.localhost", HostedHost::Relay},
      {"QUELT-RELAY.queltapp.localhost", HostedHost::Relay},  // the relay test ignores case
      {"quelt-relay.queltapp.localhost.", HostedHost::Unknown},
  };
  for (const auto &[host, kind] : cases) EXPECT_EQ(classify_hosted_host(host), kind) << host;
}

TEST(HostedHosts, TheHostedDomainIsEverythingBelowQueltappLocalhost) {
  EXPECT_TRUE(is_below_hosted_domain("app-a-b.queltapp.localhost"));
  EXPECT_TRUE(is_below_hosted_domain("Other.QueltApp.Localhost"));
  // The bare domain has nothing below it, and `xqueltapp.localhost` merely ends in the same
  // letters: the match needs the dot in front of the domain.
  EXPECT_FALSE(is_below_hosted_domain("queltapp.localhost"));
  EXPECT_FALSE(is_below_hosted_domain("xqueltapp.localhost"));
}

// A responder that records what it was given.
struct Answer {
  // Shared with the responder's lambda, so the answer can be read here wherever the table has
  // moved the responder to. An empty optional means that no answer has come yet.
  std::shared_ptr<std::optional<framework::SchemeResponse>> got =
      std::make_shared<std::optional<framework::SchemeResponse>>();
  framework::SchemeResponder responder() const {
    return framework::SchemeResponder(
        [got = got](framework::SchemeResponse r) { *got = std::move(r); });
  }
};

TEST(HostedRequestTable, IdsRiseAndEachRequestIsAnsweredOnce) {
  HostedRequests requests;
  // Zero stands for no id given out yet, since the first id is 1.
  EXPECT_EQ(requests.last_id(), 0u);
  Answer first, second;
  EXPECT_EQ(requests.add(first.responder()), 1u);
  EXPECT_EQ(requests.add(second.responder()), 2u);
  EXPECT_EQ(requests.pending_count(), 2u);
  // Answers in the other order go each to their own request.
  EXPECT_TRUE(complete_hosted_request(requests, 2, framework::text_response(201, "two")));
  EXPECT_TRUE(complete_hosted_request(requests, 1, framework::text_response(202, "one")));
  ASSERT_TRUE(*first.got && *second.got);
  EXPECT_EQ((*first.got)->status, 202);
  EXPECT_EQ((*second.got)->status, 201);
  // A late or second answer finds nothing and is dropped.
  EXPECT_FALSE(complete_hosted_request(requests, 1, framework::text_response(504, "late")));
  // Id 99 was never given out and gets the same false as id 1, which is used up.
  EXPECT_FALSE(complete_hosted_request(requests, 99, framework::text_response(200, "never")));
  EXPECT_EQ((*first.got)->status, 202);
  EXPECT_EQ(requests.pending_count(), 0u);
  // Ids are not reused.
  EXPECT_EQ(requests.add(Answer().responder()), 3u);
}

HostedResponseHeader head(std::uint64_t id, std::uint16_t status, json_io::TextMap headers = {}) {
  HostedResponseHeader h;
  h.id = id;
  h.status = status;
  h.headers = std::move(headers);
  return h;
}

TEST(HostedRespond, StatusMustLieBetween100And999) {
  HostedRequests requests;
  // The values lie on both sides of each limit: 99 and 100 at the lower end, 999 and 1000 at the
  // upper.
  const std::pair<std::uint16_t, bool> cases[] = {{99, false}, {100, true},   {299, true},
                                                  {999, true}, {1000, false}, {0, false}};
  for (const auto &[status, ok] : cases) {
    Answer answer;
    const auto id = requests.add(answer.responder());
    Status done = respond_hosted_request(requests, head(id, status), {});
    EXPECT_EQ(done.ok(), ok) << status;
    if (!ok) {
      EXPECT_EQ(done.error(), "invalid status code");
      EXPECT_FALSE(*answer.got) << "a refused answer leaves the request pending";
      // The refused status did not use the id up: a later answer, here a 504, still reaches the
      // request. It also clears the entry from the table that all six cases share.
      EXPECT_TRUE(complete_hosted_request(requests, id, framework::text_response(504, "t")));
    } else {
      ASSERT_TRUE(*answer.got);
      EXPECT_EQ((*answer.got)->status, status);
    }
  }
}

TEST(HostedRespond, HeadersAreCheckedAndTransferHeadersLeftOut) {
  // Names are passed on in lower case, and `X-A` and `x-a` become two entries of one name, neither
  // replacing the other. In values a tab and the two bytes of the accented letter pass, while a
  // line feed, a NUL and 0x7f are refused. The NUL case gives its length, because a plain literal
  // would end at the NUL.
  struct Case {
    json_io::TextMap headers;
    const char *error;  // nullptr: accepted
    // Has to be written in sorted order, because the result is sorted before the comparison; not
    // read where `error` is set.
    framework::Headers expected;
  } cases[] = {
      {{{"Content-Length", "5"},
        {"Content-Type", "text/html"},
        {"Transfer-Encoding", "chunked"},
        {"CONTENT-ENCODING", "gzip"}},
       nullptr,
       {{"content-type", "text/html"}}},
      {{{"X-A", "1"}, {"x-a", "2"}}, nullptr, {{"x-a", "1"}, {"x-a", "2"}}},
      {{{"x-text", "caf\xc3\xa9\tok"}}, nullptr, {{"x-text", "caf\xc3\xa9\tok"}}},
      {{{"x-bad", "a\nb"}}, "failed to parse header value", {}},
      {{{"x-bad", std::string("a\0b", 3)}}, "failed to parse header value", {}},
      {{{"x-bad", "a\x7f"}}, "failed to parse header value", {}},
      {{{"bad name", "v"}}, "invalid HTTP header name", {}},
      {{{"", "v"}}, "invalid HTTP header name", {}},
  };
  for (auto &c : cases) {
    HostedRequests requests;
    Answer answer;
    const auto id = requests.add(answer.responder());
    Status done = respond_hosted_request(requests, head(id, 200, c.headers), {'h', 'i'});
    if (c.error) {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error(), c.error);
      // One bad header refuses the whole answer, and the request stays pending for another one.
      EXPECT_EQ(requests.pending_count(), 1u);
      continue;
    }
    ASSERT_TRUE(done.ok()) << done.error();
    ASSERT_TRUE(*answer.got);
    auto got = (*answer.got)->headers;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ((*answer.got)->body, (std::vector<std::uint8_t>{'h', 'i'}));
  }
}

TEST(HostedRespond, AnAnswerForAnIdNotPendingSucceedsAndChangesNothing) {
  HostedRequests requests;
  Answer answer;
  const auto id = requests.add(answer.responder());
  ASSERT_TRUE(respond_hosted_request(requests, head(id, 204), {}).ok());
  ASSERT_TRUE(*answer.got);
  EXPECT_TRUE((*answer.got)->body.empty());
  EXPECT_TRUE((*answer.got)->headers.empty()) << "the shell adds no header of its own";
  // Success is reported although the id is gone: `complete_hosted_request` tells its caller false
  // in this case, but a page that answers late sees no error. The recorded status stays 204 and
  // does not become 500.
  EXPECT_TRUE(respond_hosted_request(requests, head(id, 500), {'x'}).ok());
  EXPECT_EQ((*answer.got)->status, 204);
}

}  // namespace
}  // namespace quelt::hosted
