// The JSON text reader with positions: any bytes give a document or an error, never a crash; a
// document that was read can be walked and written out again.
#include "base/json_document.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  auto doc = quelt::json_io::parse_json_document(text);
  if (doc.ok()) (void)quelt::json_io::JsonView(doc->root(), *doc).to_ordered_json().dump();
  return 0;
}
