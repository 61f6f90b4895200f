// Statistics of the traffic log: totals, one row per tool (counts, error rate, mean, median,
// 95th percentile and longest duration, mean answer size) and one row per client.
#pragma once

#include <cstdint>
#include <string>

#include "agent/traffic_log.hpp"

namespace quelt::agent {

// {"since", "totals", "tools", "clients"}: tools by calls (more first), then name by bytes;
// clients by calls (more first).
json_io::OrderedJson traffic_snapshot(const TrafficLog &log);

json_io::OrderedJson tool_stats_row(const std::string &tool, const ToolStats &stats);
json_io::OrderedJson client_stats_row(const std::string &client, const ClientStats &stats);
// The value at index ⌊p·n/100⌋ (at most n-1) of the sorted recent durations; 0 without any.
std::uint64_t tool_percentile(const ToolStats &stats, unsigned p);

}  // namespace quelt::agent
