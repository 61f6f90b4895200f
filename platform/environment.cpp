/*
 * Wraps getenv as an Env function and tests variables through any Env, counting an empty value as
 * not set.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace quelt::platform {

Env process_env() {
  return [](const char *name) -> std::optional<std::string> {
    const char *v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer.
    return std::string(v);
  };
}

bool env_is_set(const Env &env, const char *name) {
  auto value = env(name);
  return value && !value->empty();
}

}  // namespace quelt::platform
