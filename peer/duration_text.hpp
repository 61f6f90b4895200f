// A duration as log lines show it: in the largest of the units s, ms, µs, ns in which the value
// is at least 1, with as many decimals as needed and no trailing zeros ("2.5s", "340ms").
#pragma once

#include <chrono>
#include <string>

namespace quelt::peer {

std::string duration_text(std::chrono::nanoseconds d);

}  // namespace quelt::peer
