/*
 * Turns the log's running counters into JSON rows for display. traffic_snapshot sorts pointers
 * into the log's maps and has the row functions compute the averages and percentiles, so the log
 * must not change until it returns.
 */
#include "agent/traffic_stats.hpp"

#include <algorithm>
#include <vector>

namespace quelt::agent {

using json_io::OrderedJson;

// Sorts a copy, since recent must stay in order of arrival for its oldest values to be dropped.
// With 10 durations, p = 50 takes index 5, the sixth smallest; p = 100 would give index 10 and is
// held to 9.
std::uint64_t tool_percentile(const ToolStats &stats, unsigned p) {
  size_t n = stats.recent.size();
  if (n == 0) return 0;
  std::vector<std::uint64_t> sorted(stats.recent.begin(), stats.recent.end());
  std::sort(sorted.begin(), sorted.end());
  size_t index = std::min<size_t>(static_cast<size_t>(p) * n / 100, n - 1);
  return sorted[index];
}

OrderedJson tool_stats_row(const std::string &tool, const ToolStats &s) {
  OrderedJson row = OrderedJson::object();
  row["tool"] = tool;
  row["calls"] = s.calls;
  row["errors"] = s.errors;
  row["errorRate"] =
      s.calls == 0 ? 0.0 : static_cast<double>(s.errors) / static_cast<double>(s.calls);
  // Whole-number division drops the fraction: 10 ms over 3 calls gives 3. Zero calls are caught
  // first, as dividing by zero is undefined.
  row["avgMs"] = s.calls == 0 ? 0 : s.total_ms / s.calls;
  // Percentiles see only the recent durations, whereas the mean and maximum cover every counted
  // call.
  row["p50Ms"] = tool_percentile(s, 50);
  row["p95Ms"] = tool_percentile(s, 95);
  row["maxMs"] = s.max_ms;
  row["avgBytes"] = s.calls == 0 ? 0 : s.total_bytes / s.calls;
  row["lastAt"] = s.last_at;
  return row;
}

OrderedJson client_stats_row(const std::string &client, const ClientStats &s) {
  OrderedJson row = OrderedJson::object();
  row["client"] = client;
  row["calls"] = s.calls;
  row["errors"] = s.errors;
  row["avgMs"] = s.calls == 0 ? 0 : s.total_ms / s.calls;
  row["lastAt"] = s.last_at;
  return row;
}

OrderedJson traffic_snapshot(const TrafficLog &log) {
  struct ToolRow {
    const std::string *name;
    const ToolStats *stats;
  };
  std::vector<ToolRow> tools;
  for (const auto &[name, stats] : log.tools) tools.push_back({&name, &stats});
  std::stable_sort(tools.begin(), tools.end(), [](const ToolRow &a, const ToolRow &b) {
    if (a.stats->calls != b.stats->calls) return a.stats->calls > b.stats->calls;
    return *a.name < *b.name;  // std::string compares by bytes (as unsigned char)
  });
  struct ClientRow {
    const std::string *name;
    const ClientStats *stats;
  };
  std::vector<ClientRow> clients;
  for (const auto &[name, stats] : log.clients) clients.push_back({&name, &stats});
  // The map yields clients in name order and the sort is stable, so clients with equal calls stay
  // ordered by name.
  std::stable_sort(clients.begin(), clients.end(), [](const ClientRow &a, const ClientRow &b) {
    return a.stats->calls > b.stats->calls;
  });
  OrderedJson out = OrderedJson::object();
  out["since"] = log.since;
  out["totals"] = log.totals;
  out["tools"] = OrderedJson::array();
  for (const auto &row : tools) out["tools"].push_back(tool_stats_row(*row.name, *row.stats));
  out["clients"] = OrderedJson::array();
  for (const auto &row : clients) out["clients"].push_back(client_stats_row(*row.name, *row.stats));
  return out;
}

}  // namespace quelt::agent
