/*
 * Cuts names out of path text without copying, so the caller's characters must outlive the
 * returned views; "a/b.js/" gives "b.js", and its extension is "js".
 */
#include "web_bundle/path_text.hpp"

namespace quelt::web_bundle {

std::string_view last_segment(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view extension_of(std::string_view segment) {
  auto dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return segment.substr(dot + 1);
}

}  // namespace quelt::web_bundle
