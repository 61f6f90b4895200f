// Splits a TOML document into its top-level statements with their byte ranges, so that an
// editor can cut or insert whole statements and leave every other byte as it was. The text must
// already be valid TOML (the scanner does not check values, it only finds where they end).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt::agent {

struct TomlStatement {
  enum class Kind {
    Trivia,      // blank line or comment line
    Table,       // [a.b]
    ArrayTable,  // [[a.b]]
    KeyValue,    // a.b = value (possibly over several lines)
  };
  Kind kind = Kind::Trivia;
  // The header's key or the statement's key, one element per dotted part, unquoted.
  std::vector<std::string> key;
  // [begin, end): the whole statement with its trailing comment and line ending.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The statements in text order; together they cover the text (a leading byte order mark is a
// Trivia statement of its own). Fails with "cannot read the TOML text at byte <n>" on text
// that is not TOML.
Result<std::vector<TomlStatement>> toml_statements(std::string_view text);

}  // namespace quelt::agent
