/*
 * Parses version text, prints it back and orders two versions by precedence. Parsing cuts the
 * optional tails off first, build and then pre-release, and what remains must be three numbers.
 * compare relies on the checks made in parsing, so a version filled in by hand with unchecked
 * identifiers can be ordered wrongly.
 */
#include "manifest/semantic_version.hpp"

#include <vector>

namespace quelt::manifest {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty pieces are kept, so "1..2" gives three pieces and "" gives one, which lets parse reject
// them. The views point into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

Result<std::uint64_t> number(std::string_view s, std::string_view whole) {
  // Nineteen digits are the most that cannot overflow: 9999999999999999999 still fits in 64
  // unsigned bits.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19)
    return make_error("invalid semantic version \"" + std::string(whole) + "\"");
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  const std::string bad = "invalid semantic version \"" + std::string(text) + "\"";
  SemanticVersion v;
  std::string_view core = text;
  // '+' is looked for before '-', because a build may contain a dash: "1.0.0+a-b" has build "a-b"
  // and no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    for (auto id : split_dots(v.build))
      if (!identifier_ok(id)) return make_error(bad);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    // A leading zero is refused only in a pure number: "rc.01" fails, "rc.0a" passes.
    for (auto id : split_dots(v.pre))
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
        return make_error(bad);
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return make_error(bad);
  auto major = number(parts[0], text);
  auto minor = number(parts[1], text);
  auto patch = number(parts[2], text);
  if (!major.ok() || !minor.ok() || !patch.ok()) return make_error(bad);
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemanticVersion::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering compare(const SemanticVersion &a, const SemanticVersion &b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // True sorts above false, so the side without a pre-release is the greater: 1.0.0 comes after
  // 1.0.0-rc.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  auto x = split_dots(a.pre);
  auto y = split_dots(b.pre);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    const bool nx = all_digits(x[i]), ny = all_digits(y[i]);
    if (nx && ny) {
      // Without leading zeros the longer number is the larger, so "9" sorts before "10" and no
      // length can overflow.
      if (auto c = x[i].size() <=> y[i].size(); c != 0) return c;  // no leading zeros
      if (auto c = x[i].compare(y[i]) <=> 0; c != 0) return c;
    } else if (nx != ny) {
      return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x[i].compare(y[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal the shorter list sorts first: "alpha" before "alpha.1".
  return x.size() <=> y.size();
}

}  // namespace quelt::manifest
