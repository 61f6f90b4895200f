// Settings that a build configured for tests (QUELT_TEST_BUILD) may take from the environment,
// so that tests can point the program at local servers and test keys; any other build always
// uses its built-in value.
#pragma once

#include <chrono>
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

// A positive whole number of milliseconds from the environment in a test build; the built-in
// value otherwise (also when the text is not such a number).
inline std::chrono::milliseconds test_build_milliseconds(const char *env_name,
                                                         std::chrono::milliseconds built_in) {
#ifdef QUELT_TEST_BUILD
  if (const char *text = std::getenv(env_name)) {
    char *end = nullptr;
    long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#else
  (void)env_name;
#endif
  return built_in;
}

}  // namespace quelt
