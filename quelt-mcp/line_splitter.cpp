#include "quelt-mcp/line_splitter.hpp"

#include <cstring>

#include "base/utf8_valid.hpp"

namespace quelt::mcp {

void LineSplitter::push(std::string_view bytes) {
  // Lines already taken are dropped once they make up half the buffer, so that a long run of
  // short lines costs no more than one copy of each byte.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

SplitLine LineSplitter::take(std::size_t length, std::size_t consumed) {
  std::string_view text(buffer_.data() + start_, length);
  // A line that ended with a line feed loses one carriage return before it.
  if (consumed > length && !text.empty() && text.back() == '\r') text.remove_suffix(1);
  SplitLine out;
  if (text.size() > max_line_ || !is_valid_utf8(text)) {
    out.kind = SplitLine::Kind::invalid;
  } else {
    out.kind = SplitLine::Kind::line;
    out.text.assign(text);
  }
  start_ += consumed;
  scanned_ = 0;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
    // A buffer that once held a long line does not keep its size.
    if (buffer_.capacity() > (1u << 20)) buffer_.shrink_to_fit();
  }
  return out;
}

SplitLine LineSplitter::next() {
  const std::size_t available = buffer_.size() - start_;
  const char *from = buffer_.data() + start_;
  const void *lf = std::memchr(from + scanned_, '\n', available - scanned_);
  if (lf == nullptr) {
    scanned_ = available;
    // Whatever follows, this line is already too long.
    if (available > max_line_ + 1) return take(available, available);
    return {};
  }
  const auto length = static_cast<std::size_t>(static_cast<const char *>(lf) - from);
  return take(length, length + 1);
}

SplitLine LineSplitter::finish() {
  const std::size_t available = buffer_.size() - start_;
  if (available == 0) return {};
  return take(available, available);
}

std::vector<SplitLine> split_lines(std::string_view stream, std::size_t max_line) {
  LineSplitter splitter(max_line);
  splitter.push(stream);
  std::vector<SplitLine> lines;
  for (;;) {
    SplitLine line = splitter.next();
    if (line.kind == SplitLine::Kind::none) line = splitter.finish();
    if (line.kind == SplitLine::Kind::none) return lines;
    const bool invalid = line.kind == SplitLine::Kind::invalid;
    lines.push_back(std::move(line));
    if (invalid) return lines;
  }
}

}  // namespace quelt::mcp
