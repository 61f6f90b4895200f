// A fixed set of environment variables for code that takes its environment as a lookup
// function; the lookup converts to any such function type (by `const char *` or string view).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quelt::testing_support {

inline auto env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](auto name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace quelt::testing_support
