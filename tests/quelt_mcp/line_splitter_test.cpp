// Cutting the relay's streams into lines: endings, UTF-8 and the length cap, with the bytes
// arriving in pieces of every size.
#include "quelt-mcp/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::mcp {
namespace {

using Kind = SplitLine::Kind;

// The lines as "text" or "!" for an invalid one.
std::vector<std::string> shown(const std::vector<SplitLine> &lines) {
  std::vector<std::string> out;
  for (const auto &line : lines) out.push_back(line.kind == Kind::invalid ? "!" : line.text);
  return out;
}

// The same stream pushed in pieces of `piece` bytes.
std::vector<std::string> split_in_pieces(std::string_view stream, size_t piece, size_t cap) {
  LineSplitter splitter(cap);
  std::vector<SplitLine> lines;
  auto drain = [&] {
    for (;;) {
      SplitLine line = splitter.next();
      if (line.kind == Kind::none) return true;
      lines.push_back(line);
      if (line.kind == Kind::invalid) return false;
    }
  };
  bool open = true;
  for (size_t at = 0; open && at < stream.size(); at += piece) {
    splitter.push(stream.substr(at, piece));
    open = drain();
  }
  if (open) {
    SplitLine last = splitter.finish();
    if (last.kind != Kind::none) lines.push_back(last);
  }
  return shown(lines);
}

TEST(LineSplitter, CutsLinesAsTheRelayPassesThemOn) {
  struct Case {
    std::string stream;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},    // CR LF ends a line like LF
      {"a\rb\n", {"a\rb"}},          // a CR elsewhere stays
      {"a\r\r\n", {"a\r"}},          // only one CR goes with the LF
      {"\r", {"\r"}},                // without a LF, a CR is text
      {"\n\n  \n", {"", "", "  "}},  // empty and blank lines are lines
      {"a\nlast", {"a", "last"}},    // bytes after the last LF form a line
      {"last\r", {"last\r"}},        //   as they are
      {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\n", {"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"}},
      {"ok\n\xFF\nnever\n", {"ok", "!"}},     // invalid UTF-8 ends the stream
      {"\xC0\xAF\n", {"!"}},                  // an overlong form
      {"\xED\xA0\x80\n", {"!"}},              // a surrogate
      {"a\n\xE2\x80", {"a", "!"}},            // a sequence cut off by the end
      {"a\n\xF4\x90\x80\x80\n", {"a", "!"}},  // beyond U+10FFFF
  };
  for (const auto &c : cases) {
    EXPECT_EQ(shown(split_lines(c.stream)), c.lines) << testing::PrintToString(c.stream);
    for (size_t piece : {1, 2, 3, 7})
      EXPECT_EQ(split_in_pieces(c.stream, piece, kMaxLineBytes), c.lines)
          << testing::PrintToString(c.stream) << " in pieces of " << piece;
  }
}

TEST(LineSplitter, RefusesALineLongerThanTheCapBeforeItsEnd) {
  constexpr size_t kCap = 8;
  EXPECT_EQ(shown(split_lines("12345678\n", kCap)), (std::vector<std::string>{"12345678"}));
  EXPECT_EQ(shown(split_lines("12345678\r\n", kCap)), (std::vector<std::string>{"12345678"}));
  EXPECT_EQ(shown(split_lines("123456789\nx\n", kCap)), (std::vector<std::string>{"!"}));
  EXPECT_EQ(shown(split_lines("123456789", kCap)), (std::vector<std::string>{"!"}));

  // Without its line feed, an endless line is refused as soon as it passes the cap, so that
  // the buffer never holds much more than one line.
  LineSplitter splitter(kCap);
  splitter.push("123456789");
  EXPECT_EQ(splitter.next().kind, Kind::none);  // could still be 8 bytes and a CR
  splitter.push("0");
  EXPECT_EQ(splitter.next().kind, Kind::invalid);
}

TEST(LineSplitter, KeepsTheRestForTheNextLineAcrossManyPushes) {
  // Many short lines in odd pieces: each arrives once, in order, the buffer being reused.
  std::string stream;
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back("line " + std::to_string(i));
    stream += expected.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  EXPECT_EQ(split_in_pieces(stream, 13, kMaxLineBytes), expected);
  EXPECT_EQ(split_in_pieces(stream, 8192, kMaxLineBytes), expected);
}

}  // namespace
}  // namespace quelt::mcp
