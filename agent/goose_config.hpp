// Goose's configuration file (YAML): reading it into a value tree, and the few questions the
// shell asks of YAML values. yaml-cpp keeps the order of a mapping's keys and gives a tagged
// value as the value inside the tag, with the tag beside it.
#pragma once

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::agent {

// Parses the text of Goose's file. Empty text, or only white space, is an empty mapping. A
// syntax fault fails with "<display name>: <parser's message>"; so does a text with more than
// one document ("<display name>: more than one YAML document"), which the shell cannot write
// back, and a mapping that holds a key twice, which YAML forbids ("<display name>: the key
// \"<key>\" appears twice in one mapping"). A text nested deeper than the reader can safely follow
// fails with "<display name>: values nested too deeply".
Result<YAML::Node> parse_goose_config(std::string_view text, std::string_view display_name);

// Reads and parses the file at `path`: a missing file is an empty mapping; a file that cannot be
// read or is not UTF-8 fails with the system's error text.
Result<YAML::Node> read_goose_config(const std::filesystem::path &path);

// The value under the scalar key `key` of a mapping; nothing when `mapping` is not a mapping or
// has no such key.
std::optional<YAML::Node> yaml_member(const YAML::Node &mapping, std::string_view key);

// True when a plain (unquoted, untagged) scalar with this text reads as a string under both
// the YAML 1.1 and 1.2 rules; text that may read as null, a boolean or a number is not.
bool yaml_plain_text_is_string(std::string_view text);

// The text of a scalar that reads as a string (quoted, tagged !!str, or plain text that is a
// string); nothing for any other value.
std::optional<std::string> yaml_string(const YAML::Node &value);

}  // namespace quelt::agent
