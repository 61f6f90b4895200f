// Putting the server entry into Goose's config.yaml: text in, text or error out, no I/O.
//
// The file is read into a value tree (yaml-cpp keeps the order of keys) and written anew, so
// comments and layout are not carried over, but what the file means is: quoted scalars stay
// quoted (a quoted "yes" stays a string), plain ones stay plain, tags and flow collections are
// written back. The new text is parsed again and compared with the intended tree before it is
// given out; a file of several documents is refused, as only one could be written back.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::agent {

// The entry "quelt-desktop" under `extensions`: {enabled: true, type: stdio, name:
// quelt-desktop, display_name: Quelt Desktop, description, cmd: <command>, args: [], envs: {},
// env_keys: [], timeout: 300}; an entry of that name is replaced in its place, a new one goes
// to the end. A text that already holds this entry, by meaning, is given back as it is.
// Errors: "<display_name>: <parser's message>", "Goose's config.yaml is not a mapping",
// "\"extensions\" in Goose's config.yaml is not a mapping", "<display_name>: the file could not
// be written back without changing its meaning".
Result<std::string> add_extension_to_goose_config(std::string_view text,
                                                  std::string_view display_name,
                                                  std::string_view command);

}  // namespace quelt::agent
