// Reading and writing a subsystem's command records in tests: a record read from JSON text
// (parsed first, as command arguments are) or from a file's text, the error text of a read that
// fails, and a record written as compact JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "base/json_write.hpp"
#include "base/result.hpp"

namespace quelt::testing_support {

// The record read from the parsed text.
template <class T>
Result<T> record_from(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text);
  return json_io::read_as<T>(json_io::JsonView(value));
}

// The error of reading the parsed text, or "(read)" when it was read.
template <class T>
std::string record_error(std::string_view text) {
  auto r = record_from<T>(text);
  return r.ok() ? std::string("(read)") : r.error();
}

// The error of reading a file's text, or "(read)" when it was read.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json_io::read_text_as<T>(text);
  return r.ok() ? std::string("(read)") : r.error();
}

// A row of a table of written records: the text written and the text expected.
struct WrittenCase {
  std::string written, expected;
};

// The record as compact JSON text, members in declared order.
template <class T>
std::string compact(const T &value) {
  return json_io::dump_compact(json_io::OrderedJson(value));
}

}  // namespace quelt::testing_support
