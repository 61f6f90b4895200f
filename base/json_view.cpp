/*
 * Answers the record readers' questions from one of three sources: a parsed value, an ordered one
 * or a document node. Callers ask kind() first and pick the matching accessor from it. A node's
 * arrays and objects are read from its own items and members, while its scalar and both parsed
 * forms go through visit(), so one generic lambda serves them all. Child views made from a node
 * carry the document along, which keeps text positions available at every depth. A view borrows
 * its source and must not outlive it.
 */
#include "base/json_view.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/quoted_text.hpp"

namespace quelt::json_io {

JsonKind JsonView::kind() const {
  // A container node is settled by its shape; a scalar node falls through, and visit() looks at
  // the scalar it holds.
  if (node_ != nullptr) {
    if (node_->shape == JsonDocNode::Shape::Array) return JsonKind::Array;
    if (node_->shape == JsonDocNode::Shape::Object) return JsonKind::Object;
  }
  const auto type = visit([](const auto &v) { return v.type(); });
  switch (type) {
    case nlohmann::json::value_t::null:
      return JsonKind::Null;
    case nlohmann::json::value_t::boolean:
      return JsonKind::Boolean;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return JsonKind::Integer;
    case nlohmann::json::value_t::number_float:
      return JsonKind::Float;
    case nlohmann::json::value_t::string:
      return JsonKind::String;
    case nlohmann::json::value_t::array:
      return JsonKind::Array;
    case nlohmann::json::value_t::object:
      return JsonKind::Object;
    default:
      return JsonKind::Null;  // discarded and binary values never come from JSON text
  }
}

bool JsonView::boolean() const {
  return visit([](const auto &v) { return v.template get<bool>(); });
}

bool JsonView::negative() const {
  return visit([](const auto &v) {
    // The library counts unsigned numbers as integers too, so they are ruled out before the signed
    // read: 18446744073709551615 would convert to -1 and pass for negative.
    return v.is_number_integer() && !v.is_number_unsigned() && v.template get<std::int64_t>() < 0;
  });
}

std::uint64_t JsonView::unsigned_value() const {
  return visit([](const auto &v) {
    // A value built in C++ from the int 5 is stored signed though not negative; the cast keeps
    // such a value unchanged.
    if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
    return static_cast<std::uint64_t>(v.template get<std::int64_t>());
  });
}

std::int64_t JsonView::signed_value() const {
  return visit([](const auto &v) { return v.template get<std::int64_t>(); });
}

double JsonView::number() const {
  return visit([](const auto &v) {
    // Integers beyond 53 bits may be rounded here: 9007199254740993 becomes 9007199254740992.
    if (v.is_number_unsigned()) return static_cast<double>(v.template get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.template get<std::int64_t>());
    return v.template get<double>();
  });
}

const std::string &JsonView::string() const {
  // The spelled-out return type keeps this a reference into the viewed value; a deduced one would
  // copy the string and leave the caller with a dangling reference.
  return visit([](const auto &v) -> const std::string & {
    return v.template get_ref<const std::string &>();
  });
}

size_t JsonView::size() const {
  if (node_ != nullptr) {
    return node_->shape == JsonDocNode::Shape::Array ? node_->items.size() : node_->members.size();
  }
  return visit([](const auto &v) { return v.size(); });
}

JsonView JsonView::item(size_t index) const {
  // The index is not checked here, so it must be below size().
  if (node_ != nullptr) return JsonView(node_->items[index], *doc_);
  return visit([&](const auto &v) { return JsonView(v[index]); });
}

std::vector<JsonViewMember> JsonView::members() const {
  // The keys are views into the source's own keys, so the list is usable only while that source
  // lives.
  std::vector<JsonViewMember> out;
  if (node_ != nullptr) {
    out.reserve(node_->members.size());
    for (const auto &m : node_->members) {
      out.push_back({m.key, JsonView(m.value, *doc_), m.key_end});
    }
    return out;
  }
  visit([&](const auto &v) {
    out.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it)
      out.push_back({it.key(), JsonView(it.value()), 0});
  });
  return out;
}

nlohmann::json JsonView::to_json() const {
  // Converting an ordered value sorts its members by key, since plain JSON objects keep them that
  // way.
  if (node_ == nullptr) return visit([](const auto &v) { return nlohmann::json(v); });
  switch (node_->shape) {
    case JsonDocNode::Shape::Scalar:
      return node_->scalar;
    case JsonDocNode::Shape::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (size_t i = 0; i < node_->items.size(); ++i) out.push_back(item(i).to_json());
      return out;
    }
    case JsonDocNode::Shape::Object: {
      nlohmann::json out = nlohmann::json::object();
      // A later member with the same key replaces an earlier one.
      for (const auto &m : node_->members) out[m.key] = JsonView(m.value, *doc_).to_json();
      return out;
    }
  }
  return nullptr;
}

nlohmann::ordered_json JsonView::to_ordered_json() const {
  if (node_ == nullptr) return visit([](const auto &v) { return nlohmann::ordered_json(v); });
  switch (node_->shape) {
    case JsonDocNode::Shape::Scalar:
      return nlohmann::ordered_json(node_->scalar);
    case JsonDocNode::Shape::Array: {
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (size_t i = 0; i < node_->items.size(); ++i) out.push_back(item(i).to_ordered_json());
      return out;
    }
    case JsonDocNode::Shape::Object: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (const auto &m : node_->members) {
        // A repeated key keeps its first place but takes the last value: a:1, b:2, a:3 gives a:3,
        // b:2.
        out[m.key] = JsonView(m.value, *doc_).to_ordered_json();
      }
      return out;
    }
  }
  return nullptr;
}

std::string JsonView::suffix_at(size_t offset) const {
  // Without a document the suffix is empty, so callers can append it to any message
  // unconditionally.
  return doc_ != nullptr ? doc_->suffix(offset) : std::string();
}
std::string JsonView::suffix_after() const {
  return node_ ? suffix_at(node_->end) : "";
}
std::string JsonView::suffix_at_start() const {
  return node_ ? suffix_at(node_->begin) : "";
}
std::string JsonView::suffix_wrong_kind() const {
  JsonKind k = kind();
  return k == JsonKind::Array || k == JsonKind::Object ? suffix_at_start() : suffix_after();
}

std::string shortest_double(double value) {
  // Leaves early because the step below would turn "inf" into "inf.0".
  if (!std::isfinite(value)) return fmt::format("{}", value);
  std::string text = fmt::format("{}", value);
  // 443.0 formats as "443" and gains ".0", while 1e+20 already shows by its exponent that it is a
  // float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string found_text(const JsonView &value) {
  switch (value.kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return value.boolean() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Integer:
      // Neither accessor covers both ends of the range: -5 needs the signed one,
      // 18446744073709551615 the unsigned one.
      return value.negative() ? fmt::format("integer `{}`", value.signed_value())
                              : fmt::format("integer `{}`", value.unsigned_value());
    case JsonKind::Float:
      return "floating point `" + shortest_double(value.number()) + "`";
    case JsonKind::String:
      return "string " + quoted_text(value.string());
    case JsonKind::Array:
      return "sequence";
    case JsonKind::Object:
      return "map";
  }
  return "null";
}

}  // namespace quelt::json_io
