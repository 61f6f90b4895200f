#include "agent/goose_config.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <array>
#include <exception>
#include <set>
#include <vector>

#include "agent/client_config_file.hpp"

namespace quelt::agent {

namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

// Unicode white space (White_Space property) at `text[i]`: its length in bytes, or 0.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto rest = text.substr(i);
  for (std::string_view wide :
       {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
        "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
        "\u3000"})
    if (rest.starts_with(wide)) return wide.size();
  return 0;
}

bool only_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto n = white_space_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// yaml-cpp parses nested values by recursion, so a deep enough text would overflow the stack.
// A cheap upper bound of the nesting is checked first: per line, the indentation plus the
// compact "- " and "? " indicators that open it, and the depth of flow brackets (counted even
// inside quotes, so it may only overestimate).
constexpr std::size_t kMaxNesting = 512;

bool nesting_within_limit(std::string_view text) {
  std::size_t flow = 0;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t end = text.find('\n', line_start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(line_start, end - line_start);
    std::size_t depth = 0, i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i, ++depth;
    while (i + 1 < line.size() && (line[i] == '-' || line[i] == '?') && line[i + 1] == ' ') {
      i += 2;
      depth += 2;
      while (i < line.size() && line[i] == ' ') ++i;
    }
    if (depth > kMaxNesting) return false;
    for (char c : line) {
      if (c == '[' || c == '{') ++flow;
      if ((c == ']' || c == '}') && flow > 0) --flow;
      if (flow > kMaxNesting) return false;
    }
    line_start = end + 1;
  }
  return true;
}

// libyaml, a small and widely fuzzed C parser, reads the text first: yaml-cpp 0.7 never returns
// (and grows without bound) on some texts that are not YAML, such as a document that begins
// with ',' or control characters inside a flow collection, so it only sees texts that libyaml
// accepts. The error names what libyaml found and where.
std::optional<std::string> yaml_refusal(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::string("the YAML reader could not start");
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()),
                               text.size());
  std::optional<std::string> refusal;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      refusal =
          fmt::format("{} at line {}, column {}", parser.problem ? parser.problem : "not YAML",
                      parser.problem_mark.line + 1, parser.problem_mark.column + 1);
      break;
    }
    const bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return refusal;
}

// How many values the search for a repeated key looks at: aliases may show one mapping many
// times, and such a file is refused by the writer anyway.
constexpr std::size_t kMaxKeySearch = 200000;

// What a scalar key stands for: a string, or plain text (or a tagged value) as written.
std::pair<std::string, std::string> key_identity(const YAML::Node &key) {
  if (auto text = yaml_string(key)) return {"str", *text};
  return {key.Tag() == "?" ? std::string() : key.Tag(), key.Scalar()};
}

// A scalar key that appears twice in one mapping, which YAML forbids (yaml-cpp keeps both).
std::optional<std::string> repeated_key(const YAML::Node &root) {
  std::vector<YAML::Node> pending{root};
  std::size_t seen_values = 1;
  auto visit = [&](const YAML::Node &node) {
    if (node.IsMap() || node.IsSequence()) pending.push_back(node);
    return ++seen_values <= kMaxKeySearch;
  };
  while (!pending.empty()) {
    YAML::Node node = pending.back();
    pending.pop_back();
    if (node.IsSequence()) {
      for (const auto &item : node)
        if (!visit(item)) return std::nullopt;
      continue;
    }
    std::set<std::pair<std::string, std::string>> keys;
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (it->first.IsScalar() && !keys.insert(key_identity(it->first)).second)
        return it->first.Scalar();
      if (!visit(it->first) || !visit(it->second)) return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<YAML::Node> parse_goose_config(std::string_view text, std::string_view display_name) {
  if (only_white_space(text)) return YAML::Node(YAML::NodeType::Map);
  if (!nesting_within_limit(text))
    return make_error(std::string(display_name) + ": values nested too deeply");
  if (auto refusal = yaml_refusal(text))
    return make_error(std::string(display_name) + ": " + *refusal);
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const std::exception &e) {
    return make_error(std::string(display_name) + ": " + e.what());
  }
  if (documents.size() > 1)
    return make_error(std::string(display_name) + ": more than one YAML document");
  // Only comments (or a bare "---") hold no document: the file is empty.
  if (documents.empty() || documents.front().IsNull()) return YAML::Node(YAML::NodeType::Map);
  if (auto key = repeated_key(documents.front()))
    return make_error(std::string(display_name) + ": the key \"" + *key +
                      "\" appears twice in one mapping");
  return documents.front();
}

Result<YAML::Node> read_goose_config(const std::filesystem::path &path) {
  QUELT_TRY(text, read_client_config_utf8(path));
  if (!text) return YAML::Node(YAML::NodeType::Map);
  return parse_goose_config(*text, path.string());
}

std::optional<YAML::Node> yaml_member(const YAML::Node &mapping, std::string_view key) {
  if (!mapping.IsMap()) return std::nullopt;
  for (auto it = mapping.begin(); it != mapping.end(); ++it)
    if (it->first.IsScalar() && it->first.Scalar() == key) return it->second;
  return std::nullopt;
}

bool yaml_plain_text_is_string(std::string_view text) {
  static constexpr std::array<std::string_view, 27> kNotStrings = {
      "",      "~",     "null", "Null", "NULL", "true", "True", "TRUE", "false",
      "False", "FALSE", "yes",  "Yes",  "YES",  "no",   "No",   "NO",   "on",
      "On",    "ON",    "off",  "Off",  "OFF",  "y",    "Y",    "n",    "N"};
  for (auto word : kNotStrings)
    if (text == word) return false;
  // Anything that starts like a number (digits, a sign, a dot) may read as one: 0x1F, 1_000,
  // +.inf, .nan, 1:30 (base 60 in YAML 1.1), .5 ...
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  if (body.empty()) return true;
  if ((body.front() >= '0' && body.front() <= '9') || body.front() == '.') return false;
  return true;
}

std::optional<std::string> yaml_string(const YAML::Node &value) {
  if (!value.IsScalar()) return std::nullopt;
  const std::string &tag = value.Tag();
  if (tag == "!" || tag == kStrTag) return value.Scalar();
  if (tag.starts_with("tag:yaml.org,2002:")) return std::nullopt;
  // Plain, or a tag of the user's own: the text decides.
  if (yaml_plain_text_is_string(value.Scalar())) return value.Scalar();
  return std::nullopt;
}

}  // namespace quelt::agent
