/*
 * Formats a duration by choosing a unit and splitting the count into whole units and a remainder,
 * in integer arithmetic so that no digit is rounded.
 */
#include "peer/duration_text.hpp"

#include <cstdint>

namespace quelt::peer {

namespace {
// `whole` units and `frac` parts of `frac_scale` (a power of ten), decimals without trailing
// zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t frac, std::uint64_t frac_scale,
                          const char *unit) {
  std::string out = std::to_string(whole);
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    std::string padded;
    // Restores the leading zeros that to_string drops: 1050000000 ns leaves frac 50000000, which
    // gets one zero, becomes "050000000" and is trimmed to "05", giving "1.05s".
    for (std::uint64_t s = frac_scale / 10; s > 1 && frac < s; s /= 10) padded += '0';
    padded += digits;
    while (!padded.empty() && padded.back() == '0') padded.pop_back();
    out += '.' + padded;
  }
  return out + unit;
}
}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  // A negative duration counts as zero and gives "0ns".
  const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  if (ns >= 1000000000) return with_fraction(ns / 1000000000, ns % 1000000000, 1000000000, "s");
  if (ns >= 1000000) return with_fraction(ns / 1000000, ns % 1000000, 1000000, "ms");
  if (ns >= 1000) return with_fraction(ns / 1000, ns % 1000, 1000, "\u00b5s");
  return std::to_string(ns) + "ns";
}

}  // namespace quelt::peer
