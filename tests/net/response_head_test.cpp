#include "net/response_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::net {
namespace {

struct HeadCase {
  std::vector<std::string> lines;
  int status;
  HeaderList headers;
  bool done;
};

TEST(ResponseHead, LinesAsCurlHandsThemOver) {
  const HeadCase cases[] = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-A:  1 \t\r\n", "\r\n"},
       200,
       {{"Content-Type", "text/plain"}, {"X-A", "1"}},
       true},
      // An interim response's headers are dropped and it does not end the head.
      {{"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.1 204 No Content\r\n",
        "X-Final: 2\r\n", "\r\n"},
       204,
       {{"X-Final", "2"}},
       true},
      {{"HTTP/1.1 101 Switching Protocols\n", "Upgrade: websocket\n", "\n"},
       101,
       {{"Upgrade", "websocket"}},
       true},
      // Lines after the end of the head (trailers) change nothing.
      {{"HTTP/2 404\r\n", "\r\n", "X-Trailer: 1\r\n", "HTTP/1.1 200 OK\r\n"}, 404, {}, true},
      // A line without a colon is skipped; an empty name is kept as it came.
      {{"HTTP/1.1 302 Found\r\n", "no colon\r\n", ": empty name\r\n", "Location:/next\r\n"},
       302,
       {{"", "empty name"}, {"Location", "/next"}},
       false},
      // A status that is not three digits is no status, so the head never ends.
      {{"HTTP/1.1 2x0 OK\r\n", "\r\n"}, 0, {}, false},
      {{"HTTP/1.1 -12 OK\r\n", "\r\n"}, 0, {}, false},
      {{"HTTP/1.1 20\r\n", "\r\n"}, 0, {}, false},
      {{"HTTP/1.1\r\n", "\r\n"}, 0, {}, false},
  };
  for (const auto &c : cases) {
    ResponseHeadLines head;
    bool ended = false;
    for (const auto &line : c.lines) ended = head.take(line) || ended;
    EXPECT_EQ(head.status, c.status) << c.lines.front();
    EXPECT_EQ(head.headers, c.headers) << c.lines.front();
    EXPECT_EQ(head.done, c.done) << c.lines.front();
    EXPECT_EQ(ended, c.done) << c.lines.front();
  }
}

}  // namespace
}  // namespace quelt::net
