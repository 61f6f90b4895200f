// Semantic versions: "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]", compared by precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::manifest {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when absent
  std::string build;  // ignored for precedence

  static Result<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: numeric parts first; a pre-release sorts before the release; pre-release
// identifiers compare numerically when both are numbers, numbers before words, words by bytes.
std::strong_ordering compare(const SemanticVersion &a, const SemanticVersion &b);
inline bool operator<(const SemanticVersion &a, const SemanticVersion &b) {
  return compare(a, b) < 0;
}
inline bool operator>(const SemanticVersion &a, const SemanticVersion &b) {
  return compare(a, b) > 0;
}

}  // namespace quelt::manifest
