// Environment lookups that the platform services take as a function, so that tests can give
// them a fixed environment.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quelt::platform {

// Looks up an environment variable; nothing when it is not set.
using Env = std::function<std::optional<std::string>(const char *name)>;
// The process environment.
Env process_env();

// True when `name` is set to a non-empty value.
bool env_is_set(const Env &env, const char *name);

}  // namespace quelt::platform
