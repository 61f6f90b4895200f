// The URL parser: any text parses or fails without a crash, and parsing is idempotent: the
// serialisation of a parsed URL parses again to the same serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto url = quelt::url::parse(text);
  if (!url.ok()) return 0;
  const std::string href = url->href();
  auto again = quelt::url::parse(href);
  if (!again.ok() || again->href() != href) {
    std::fprintf(stderr, "not idempotent: %s\n", href.c_str());
    std::abort();
  }
  (void)url->origin();
  return 0;
}
