#include "agent/yaml_config_edit.hpp"

#include <exception>

#include "agent/client_entry_read.hpp"
#include "agent/goose_config.hpp"

namespace quelt::agent {

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
// Aliases are written out in full; a file whose aliases expand beyond this many values (or
// nest deeper than this) is not rewritten.
constexpr std::size_t kMaxValues = 200000;
constexpr int kMaxDepth = 200;

bool no_tag(const std::string &tag) {
  return tag.empty() || tag == "?" || tag == "!";
}

bool null_text(const std::string &text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

class Writer {
 public:
  bool write(const YAML::Node &node, int depth = 0) {
    if (++values_ > kMaxValues || depth > kMaxDepth) return false;
    const std::string &tag = node.Tag();
    if (!no_tag(tag)) {
      if (tag.starts_with(kCoreTagPrefix))
        out_ << YAML::SecondaryTag(tag.substr(kCoreTagPrefix.size()));
      else if (tag.starts_with("!"))
        out_ << YAML::LocalTag(tag.substr(1));
      else
        out_ << YAML::VerbatimTag(tag);
    }
    switch (node.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        out_ << YAML::Null;
        return true;
      case YAML::NodeType::Scalar:
        // Under a tag of the user's own, the reader does not tell whether "12" was quoted, so
        // it cannot be written back knowing what it was.
        if (!no_tag(tag) && !tag.starts_with(kCoreTagPrefix) &&
            !yaml_plain_text_is_string(node.Scalar()))
          return false;
        // A quoted scalar stays quoted; a plain one that the emitter would quote because it
        // reads as null is written as null.
        if (tag == "!")
          out_ << YAML::DoubleQuoted << node.Scalar();
        else if (no_tag(tag) && null_text(node.Scalar()))
          out_ << YAML::Null;
        else
          out_ << node.Scalar();
        return true;
      case YAML::NodeType::Sequence:
        if (node.Style() == YAML::EmitterStyle::Flow || node.size() == 0) out_ << YAML::Flow;
        out_ << YAML::BeginSeq;
        for (const auto &item : node)
          if (!write(item, depth + 1)) return false;
        out_ << YAML::EndSeq;
        return true;
      case YAML::NodeType::Map:
        if (node.Style() == YAML::EmitterStyle::Flow || node.size() == 0) out_ << YAML::Flow;
        out_ << YAML::BeginMap;
        for (auto it = node.begin(); it != node.end(); ++it) {
          out_ << YAML::Key;
          if (!write(it->first, depth + 1)) return false;
          out_ << YAML::Value;
          if (!write(it->second, depth + 1)) return false;
        }
        out_ << YAML::EndMap;
        return true;
    }
    return false;
  }

  bool good() const { return out_.good(); }
  std::string text() const { return std::string(out_.c_str(), out_.size()); }

 private:
  YAML::Emitter out_;
  std::size_t values_ = 0;
};

// What a scalar (or null) means to a reader: a string, null, or plain text the reader's own
// rules decide (a number or a boolean), or a value under a tag.
std::pair<std::string, std::string> scalar_meaning(const YAML::Node &node) {
  const std::string &tag = node.Tag();
  if (!node.IsScalar()) return {no_tag(tag) ? "null" : tag, ""};
  const std::string &text = node.Scalar();
  if (tag == "!") return {"str", text};
  if (no_tag(tag)) {
    if (null_text(text)) return {"null", ""};
    return {yaml_plain_text_is_string(text) ? "str" : "plain", text};
  }
  if (tag == std::string(kCoreTagPrefix) + "str") return {"str", text};
  return {tag, text};
}

bool same_meaning(const YAML::Node &a, const YAML::Node &b, int depth = 0) {
  if (depth > kMaxDepth) return false;
  bool a_scalar = a.IsScalar() || a.IsNull() || !a.IsDefined();
  bool b_scalar = b.IsScalar() || b.IsNull() || !b.IsDefined();
  if (a_scalar || b_scalar) return a_scalar && b_scalar && scalar_meaning(a) == scalar_meaning(b);
  if (a.Type() != b.Type() || a.size() != b.size()) return false;
  if ((no_tag(a.Tag()) ? "" : a.Tag()) != (no_tag(b.Tag()) ? "" : b.Tag())) return false;
  if (a.IsSequence()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_meaning(a[i], b[i], depth + 1)) return false;
    return true;
  }
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib)
    if (!same_meaning(ia->first, ib->first, depth + 1) ||
        !same_meaning(ia->second, ib->second, depth + 1))
      return false;
  return true;
}

YAML::Node goose_entry(std::string_view command) {
  YAML::Node entry(YAML::NodeType::Map);
  entry["enabled"] = true;
  entry["type"] = "stdio";
  entry["name"] = std::string(kServerEntryName);
  entry["display_name"] = std::string(kServerDisplayName);
  entry["description"] =
      "Quelt's databases and apps on this computer. Quelt asks before it lets Goose in.";
  YAML::Node cmd(std::string{command});
  // A quoted scalar: the path is a string whatever it looks like.
  cmd.SetTag("!");
  entry["cmd"] = cmd;
  entry["args"] = YAML::Node(YAML::NodeType::Sequence);
  entry["envs"] = YAML::Node(YAML::NodeType::Map);
  entry["env_keys"] = YAML::Node(YAML::NodeType::Sequence);
  entry["timeout"] = 300;
  return entry;
}

bool is_key(const YAML::Node &key, std::string_view name) {
  return key.IsScalar() && key.Scalar() == name;
}

// An empty mapping with the tag and style of `like`.
YAML::Node mapping_like(const YAML::Node &like) {
  YAML::Node out(YAML::NodeType::Map);
  if (!no_tag(like.Tag())) out.SetTag(like.Tag());
  out.SetStyle(like.Style());
  return out;
}

// `mapping` with `value` under `key`: in the place of an existing key, else at the end. The
// result is a new mapping that shares the other values: a mapping written once with an anchor
// and again through aliases is changed only where the key is put, not at every alias.
YAML::Node with_member(const YAML::Node &mapping, std::string_view key, const YAML::Node &value) {
  YAML::Node out = mapping_like(mapping);
  bool put = false;
  for (auto it = mapping.begin(); it != mapping.end(); ++it) {
    if (!put && is_key(it->first, key)) {
      out.force_insert(it->first, value);
      put = true;
    } else {
      out.force_insert(it->first, it->second);
    }
  }
  if (!put) out.force_insert(std::string(key), value);
  return out;
}

Result<std::string> edit(std::string_view text, std::string_view display_name,
                         std::string_view command) {
  QUELT_TRY(doc, parse_goose_config(text, display_name));
  if (!doc.IsMap()) return make_error("Goose's config.yaml is not a mapping");
  YAML::Node extensions = yaml_member(doc, "extensions").value_or(YAML::Node(YAML::NodeType::Map));
  if (!extensions.IsMap())
    return make_error("\"extensions\" in Goose's config.yaml is not a mapping");
  const YAML::Node entry = goose_entry(command);
  // Our entry as it should be: the text stays as the user wrote it.
  if (auto ours = yaml_member(extensions, kServerEntryName); ours && same_meaning(*ours, entry))
    return std::string(text);
  YAML::Node edited =
      with_member(doc, "extensions", with_member(extensions, kServerEntryName, entry));

  const std::string unchanged = std::string(display_name) +
                                ": the file could not be written back without changing its meaning";
  Writer writer;
  if (!writer.write(edited) || !writer.good()) return make_error(unchanged);
  std::string out = writer.text();
  if (!out.ends_with('\n')) out += '\n';
  auto again = parse_goose_config(out, display_name);
  if (!again.ok() || !same_meaning(edited, *again)) return make_error(unchanged);
  return out;
}

}  // namespace

Result<std::string> add_extension_to_goose_config(std::string_view text,
                                                  std::string_view display_name,
                                                  std::string_view command) {
  // yaml-cpp reports some faults of its own (a bad conversion, an emitter fault) by throwing.
  try {
    return edit(text, display_name, command);
  } catch (const std::exception &e) {
    return make_error(std::string(display_name) + ": " + e.what());
  }
}

}  // namespace quelt::agent
