// The reader of a response head as libcurl hands it over, one line at a time: the status line
// (again after each interim 1xx response), the header lines, and the empty line that ends the
// head once a final status (or 101) was read. Lines after the end (trailers) are ignored.
#pragma once

#include <string_view>

#include "net/http_rules.hpp"

namespace quelt::net {

struct ResponseHeadLines {
  int status = 0;
  HeaderList headers;  // as received, names as the server wrote them
  bool done = false;

  // Takes one line (its line ending may be attached). True when this line ended the head.
  bool take(std::string_view line);
};

}  // namespace quelt::net
