/*
 * Loads a configuration file's text through one size-limited read; the UTF-8 variant builds on the
 * plain one, so both share its limit and its outcomes of text, nothing or an error.
 */
#include "agent/client_config_file.hpp"

#include <cerrno>

#include "base/file_io.hpp"
#include "base/utf8_valid.hpp"

namespace quelt::agent {

Result<std::optional<std::string>> read_client_config(const std::filesystem::path &path) {
  QUELT_TRY(read, read_file_limited(path, kClientConfigLimit, LastLink::follow));
  if (read.missing) return std::optional<std::string>();
  return std::optional<std::string>(std::string(read.bytes.begin(), read.bytes.end()));
}

Result<std::optional<std::string>> read_client_config_utf8(const std::filesystem::path &path) {
  QUELT_TRY(text, read_client_config(path));
  // Only text that is present is tested; a missing file stays "nothing" and is no error.
  if (text && !is_valid_utf8(*text)) return make_error(os_error_text(EILSEQ));
  return std::move(text);
}

}  // namespace quelt::agent
