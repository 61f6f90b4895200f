/*
 * Collects the status and headers of a response from its head lines, fed in order one at a time.
 * take returns true just once, at the blank line that ends the final head; later lines are
 * ignored.
 */
#include "net/response_head.hpp"

#include <string>

namespace quelt::net {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool ResponseHeadLines::take(std::string_view line) {
  if (done) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim response's headers are dropped.
    headers.clear();
    status = 0;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return false;
    // Three digits, else no status (a head without one never ends).
    const std::string_view code = line.substr(space + 1, 3);
    if (code.size() != 3 || !is_digit(code[0]) || !is_digit(code[1]) || !is_digit(code[2]))
      return false;
    // For "HTTP/1.1 204 No Content" the space is at 8, so the code is "204".
    status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return false;
  }
  if (line.empty()) {
    // The blank line after an interim head such as 100 does not finish; 101 does, as no further
    // head follows it.
    if (status >= 200 || status == 101) done = true;
    return done;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // Splits at the first colon, so later colons stay in the value.
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return false;
}

}  // namespace quelt::net
