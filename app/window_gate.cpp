/*
 * Decides whether a page command may run for the window and page that sent it. The command's class
 * is looked up first and sets which label and which origin are accepted; both tests must pass.
 * window_gate turns the answer into a status and logs a refusal with the header and URL escaped.
 */
#include "app/window_gate.hpp"

#include <fmt/format.h>

#include "app/command_table.hpp"
#include "base/log.hpp"
#include "base/url/url.hpp"

namespace quelt::app {
namespace {

constexpr std::string_view kAgentPairingPrefix = "agent-pairing-";

bool label_allowed(bool agent_command, std::string_view label) {
  // For example "agent-pairing-7" passes, while "agent-pairing" does not.
  if (agent_command) return label == "agent-settings" || label.starts_with(kAgentPairingPrefix);
  return label == "main";
}

// Some("...") with '"' escaped and every byte outside 32..126 but the tab as \x<hex>.
std::string show_header(std::optional<std::string_view> header) {
  if (!header) return "None";
  std::string out = "Some(\"";
  for (char ch : *header) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '"') {
      out += "\\\"";
    } else if (b == '\t' || (b >= 32 && b <= 126)) {
      out.push_back(ch);
    } else {
      // The hex is not padded: a newline (10) becomes \xa and byte 233 becomes \xe9. The unsigned
      // cast above keeps bytes over 127 from turning negative where char is signed.
      out += fmt::format("\\x{:x}", b);
    }
  }
  return out + "\")";
}

// Some("...") with '"' and '\' escaped by a backslash.
std::string show_url(std::optional<std::string_view> url) {
  if (!url) return "None";
  std::string out = "Some(\"";
  for (char ch : *url) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "\")";
}

}  // namespace

bool is_agent_window_command(std::string_view command) {
  const auto *entry = find_command(command);
  // An unknown name has no entry and gives false, so the gate treats it as a command of window
  // "main".
  return entry && entry->window == WindowClass::Agent;
}

std::optional<std::string_view> printable_origin_header(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  for (char ch : *raw) {
    const auto b = static_cast<unsigned char>(ch);
    // One such byte makes the whole header count as absent, and the origin test then goes by the
    // window's URL.
    if (b != '\t' && (b < 32 || b > 126)) return std::nullopt;
  }
  return raw;
}

std::optional<std::string> window_origin(std::optional<std::string_view> url) {
  if (!url) return std::nullopt;
  auto parsed = url::parse(*url);
  if (!parsed.ok()) return std::nullopt;
  return parsed->origin();
}

bool ipc_origin_allowed(const GateCall &call) {
  // Both are read for every call, as the log line shows both.
  const auto header = printable_origin_header(call.origin_header);
  const auto from_window = window_origin(call.window_url);

  const bool agent_command = is_agent_window_command(call.command);
  if (!label_allowed(agent_command, call.window_label)) return false;

  const WindowClass wanted = agent_command ? WindowClass::Agent : WindowClass::Main;
  // own_page_class gives no class for a foreign origin, which never equals `wanted`. A header of
  // the agent origin on a main command is refused here even when the window's URL is on the main
  // origin.
  if (header) return own_page_class(*header) == wanted;
  if (from_window) return own_page_class(*from_window) == wanted;
  return false;
}

std::string refusal_log_line(const GateCall &call) {
  // Takes the raw header from the call, not the filtered one, so a header dropped as unprintable
  // still shows in the log.
  return fmt::format("refused IPC {} (Origin header {}, window at {})", call.command,
                     show_header(call.origin_header), show_url(call.window_url));
}

Status window_gate(const GateCall &call) {
  if (ipc_origin_allowed(call)) return {};
  QLOG_WARN("quelt_desktop_lib", "{}", refusal_log_line(call));
  return make_error(std::string(kNotAllowed));
}

}  // namespace quelt::app
