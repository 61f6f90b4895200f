// Names in URL paths and archive entry names.
#pragma once

#include <string_view>

namespace quelt::web_bundle {

// The last segment of a path split at '/' and '\', a trailing separator ignored.
std::string_view last_segment(std::string_view path);
// The extension of a segment: the text after its last '.', when that '.' is not its first
// character; empty otherwise.
std::string_view extension_of(std::string_view segment);

}  // namespace quelt::web_bundle
