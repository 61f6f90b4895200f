/*
 * Turns the bridge state into JSON, once for the agent windows and once as a document for export.
 * Both functions hold the lock from start to end, so sessions, statistics and log entries in one
 * result belong to the same moment. They share the session rows and the traffic snapshot but
 * differ in the order of the log.
 */
#include "agent/bridge_views.hpp"

#include "agent/traffic_stats.hpp"
#include "agent/window_services.hpp"

namespace quelt::agent {

OrderedJson bridge_ui_state(Bridge &bridge) {
  auto held = bridge.lock();
  const BridgeState &state = *held;
  const auto &page = state.page;
  OrderedJson out = OrderedJson::object();
  out["enabled"] = page_mode(page) == PageMode::On;
  out["recording"] = state.settings.record_payloads;
  OrderedJson quelt = OrderedJson::object();
  quelt["loaded"] = page.has_value();
  quelt["ready"] = page ? page->quelt_ready : false;
  quelt["switchedOn"] = page ? page->switched_on : false;
  // Before the page has reported, it is shown as locked, the same default that PageState has.
  quelt["locked"] = page ? page->locked : true;
  quelt["tools"] = page ? page->tools.size() : 0;
  out["quelt"] = std::move(quelt);
  out["sessions"] = session_rows(state);
  OrderedJson allowed = OrderedJson::array();
  for (const auto &program : state.settings.allowed) {
    // A program that cannot be written as JSON is left out, and the rest of the list is still
    // shown.
    auto value = write_json(program);
    if (value.ok()) allowed.push_back(std::move(value).value());
  }
  out["allowed"] = std::move(allowed);
  OrderedJson log = OrderedJson::array();
  // Walks the log backwards, so the entry stored last comes first; the export keeps the stored
  // order.
  for (auto it = state.traffic.entries.rbegin(); it != state.traffic.entries.rend(); ++it)
    log.push_back(log_entry_view(*it));
  out["log"] = std::move(log);
  out["stats"] = traffic_snapshot(state.traffic);
  return out;
}

std::string export_traffic_document(Bridge &bridge, bool ndjson, bool redact) {
  auto held = bridge.lock();
  const BridgeState &state = *held;
  // This form holds the entries alone, one JSON text per line, each ended by a newline, without
  // the app, session and statistics parts. An empty log gives an empty string.
  if (ndjson) {
    std::string text;
    for (const auto &entry : state.traffic.entries) {
      text += write_log_entry_json(redact ? redact_entry(entry) : entry);
      text += '\n';
    }
    return text;
  }
  const auto &page = state.page;
  OrderedJson doc = OrderedJson::object();
  doc["exportedAt"] = iso_time_from_ms(now_ms());
  OrderedJson app = OrderedJson::object();
  app["name"] = "Quelt Desktop";
  app["version"] = kServerVersion;
  app["os"] = "linux";
  app["arch"] = "x86_64";
  doc["app"] = std::move(app);
  doc["redacted"] = redact;
  doc["recording"] = state.settings.record_payloads;
  doc["accessEnabled"] = page_mode(page) == PageMode::On;
  OrderedJson quelt = OrderedJson::object();
  quelt["loaded"] = page.has_value();
  quelt["switchedOn"] = page ? page->switched_on : false;
  quelt["locked"] = page ? page->locked : true;
  OrderedJson names = OrderedJson::array();
  if (page)
    for (const auto &tool : page->tools) names.push_back(tool.name);
  quelt["tools"] = std::move(names);
  doc["quelt"] = std::move(quelt);
  doc["sessions"] = session_rows(state);
  doc["stats"] = traffic_snapshot(state.traffic);
  OrderedJson entries = OrderedJson::array();
  // Redaction works on what redact_entry returns; the log itself is const here and stays as
  // recorded.
  for (const auto &entry : state.traffic.entries)
    entries.push_back(OrderedJson(redact ? redact_entry(entry) : entry));
  doc["entries"] = std::move(entries);
  return json_io::dump_pretty(doc);
}

}  // namespace quelt::agent
