// Cutting a byte stream into the lines of newline-delimited JSON-RPC. A line is the bytes up to
// a line feed; the line feed and one carriage return right before it are not part of the text
// (a carriage return anywhere else is). At the end of the stream, bytes after the last line
// feed form one last line, as they are. A line must be valid UTF-8 and at most `max_line` bytes
// long, else it is invalid, which ends the stream it came from.
//
// No I/O here: the relay pushes what it read and takes the lines out, and a fuzz target can do
// the same with any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::mcp {

// The longest line either side may send (the shell refuses longer ones as well).
inline constexpr std::size_t kMaxLineBytes = 64u << 20;

struct SplitLine {
  enum class Kind { none, line, invalid };
  Kind kind = Kind::none;
  std::string text;  // the line's text when kind is `line`
};

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  void push(std::string_view bytes);
  // The next complete line; `none` when no line feed is buffered yet (and the bytes so far
  // still fit in a line), `invalid` for a line that is not valid UTF-8 or too long.
  SplitLine next();
  // At the end of the stream, after next() has given `none`: the bytes after the last line
  // feed as the last line; `none` when there are none.
  SplitLine finish();

 private:
  SplitLine take(std::size_t length, std::size_t consumed);

  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins in buffer_
  std::size_t scanned_ = 0;  // bytes from start_ on known to hold no line feed
};

// The lines of a whole stream, in order, up to and including the first invalid one.
std::vector<SplitLine> split_lines(std::string_view stream, std::size_t max_line = kMaxLineBytes);

}  // namespace quelt::mcp
