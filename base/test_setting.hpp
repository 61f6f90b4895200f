// Settings that a build configured for tests (QUELT_TEST_BUILD) may take from the environment,
// so that tests can point the program at local servers and test keys; any other build always
// uses its built-in value.
#pragma once

#include <cstdlib>
#include <string>

namespace quelt {

inline std::string test_build_setting(const char *env_name, std::string built_in) {
#ifdef QUELT_TEST_BUILD
  if (const char *v = std::getenv(env_name)) return v;
#else
  (void)env_name;
#endif
  return built_in;
}

}  // namespace quelt
