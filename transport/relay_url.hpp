// Relay server URLs. There are no relay servers this layer can speak to (see README.md):
// URLs are checked and kept so that configuration and status read as the program expects,
// but no connection ever goes through a relay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt::transport {

class RelayUrl {
 public:
  // Accepts absolute http or https URLs with a host, at most 1024 bytes, without white space
  // or control characters. The scheme and host are kept in lower case; a URL without a path
  // gets "/".
  static Result<RelayUrl> parse(std::string_view text);
  const std::string &text() const { return text_; }
  bool operator==(const RelayUrl &) const = default;

 private:
  std::string text_;
};

// Either no relay at all, or a list of relay servers in preference order.
struct RelayMode {
  bool enabled = false;
  std::vector<RelayUrl> relays;

  static RelayMode disabled() { return {}; }
  static RelayMode custom(std::vector<RelayUrl> list) { return {true, std::move(list)}; }
};

}  // namespace quelt::transport
