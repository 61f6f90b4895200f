// The agent relay's line reader and pending-request table, fed any bytes from either side: the
// lines do not depend on how the stream was cut into reads, every line is valid UTF-8 without a
// line feed and within the limit, and the relay's own answers are JSON objects that echo the id.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_parse.hpp"
#include "quelt-mcp/line_splitter.hpp"
#include "quelt-mcp/pending_requests.hpp"

namespace {

using quelt::mcp::LineSplitter;
using quelt::mcp::SplitLine;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The lines of the stream pushed in pieces of `piece` bytes.
std::vector<SplitLine> lines_in_pieces(std::string_view stream, std::size_t piece,
                                       std::size_t max_line) {
  LineSplitter splitter(max_line);
  std::vector<SplitLine> out;
  for (std::size_t at = 0;; at += piece) {
    if (at < stream.size()) splitter.push(stream.substr(at, piece));
    for (;;) {
      SplitLine line = splitter.next();
      if (line.kind == SplitLine::Kind::none) break;
      const bool invalid = line.kind == SplitLine::Kind::invalid;
      out.push_back(std::move(line));
      if (invalid) return out;
    }
    if (at >= stream.size()) break;
  }
  SplitLine last = splitter.finish();
  if (last.kind != SplitLine::Kind::none) out.push_back(std::move(last));
  return out;
}

bool valid_utf8(std::string_view s) {
  // nlohmann's writer refuses invalid UTF-8: a cheap, independent check.
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::exception &) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the read size, the second a small line limit (or the real one).
  const std::size_t piece = 1 + data[0] % 17;
  const std::size_t max_line = data[1] < 128 ? 1 + data[1] : quelt::mcp::kMaxLineBytes;
  const std::string_view stream(reinterpret_cast<const char *>(data) + 2, size - 2);

  const auto whole = quelt::mcp::split_lines(stream, max_line);
  const auto pieces = lines_in_pieces(stream, piece, max_line);
  if (whole.size() != pieces.size()) fail("the lines depend on how the stream was read");
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].kind != pieces[i].kind || whole[i].text != pieces[i].text)
      fail("the lines depend on how the stream was read");
    if (whole[i].kind != SplitLine::Kind::line) continue;
    const std::string &text = whole[i].text;
    if (text.find('\n') != std::string::npos) fail("a line holds a line feed");
    if (text.size() > max_line) fail("a line is over the limit");
    if (!valid_utf8(text)) fail("a line is not UTF-8");
  }

  // Every line as a client request and as a shell answer; what is left pending is answered
  // with one JSON object per request, carrying the request's id.
  quelt::mcp::PendingRequests pending;
  for (const auto &line : whole)
    if (line.kind == SplitLine::Kind::line) pending.note_request(line.text);
  const std::size_t noted = pending.size();
  for (std::size_t i = 0; i + 1 < whole.size(); i += 2)
    if (whole[i].kind == SplitLine::Kind::line) pending.note_answer(whole[i].text);
  if (pending.size() > noted) fail("an answer added a pending request");
  const std::size_t left = pending.size();
  const auto answers = pending.take_error_answers(quelt::mcp::kConnectionLost);
  if (answers.size() != left || pending.size() != 0) fail("not every pending request answered");
  for (const auto &answer : answers) {
    if (answer.empty() || answer.back() != '\n') fail("an answer without its line feed");
    auto value = quelt::json_io::parse_json(answer);
    if (!value.ok() || !value->is_object() || !value->contains("id") || !value->contains("error"))
      fail("an answer is not a JSON-RPC error");
    if ((*value)["error"].value("code", 0) != -32603) fail("an answer with another code");
  }
  return 0;
}
