// The agent windows: the settings window `agent-settings` and one approval window
// `agent-pairing-<id>` per waiting connection, their page addresses, titles and options, what
// the shell does to them (open, bring back, close, retitle after a language change), and
// bringing window `main` to the front for the agent bridge.
//
// Windows are made on the blocking pool (making one waits on the web view engine); every other
// operation is handed to the framework, which carries it out on the event-loop thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/records.hpp"
#include "framework/application.hpp"

namespace quelt::agent {

inline constexpr std::string_view kSettingsWindowLabel = "agent-settings";
inline constexpr std::string_view kPairingWindowPrefix = "agent-pairing-";

std::string pairing_window_label(std::uint64_t session);

// http://queltagent.localhost/<page>?<query>&lang=<code> (no '&' when the query is empty).
std::string agent_page_url(std::string_view page, std::string_view query, std::string_view lang);
// The same with the effective UI language.
std::string agent_page_url(std::string_view page, std::string_view query);

// The options of the two kinds of windows, in the effective UI language.
framework::WindowOptions pairing_window_options(std::uint64_t session,
                                                const ClientIdentity &client);
framework::WindowOptions settings_window_options();

// The approval window's title after a change to `language`: the new approval title, the
// separator and what followed the separator in `current`; nothing when `current` has no
// separator.
std::optional<std::string> retitled_pairing_title(std::string_view current, int language);

// Opens the approval window of `session` unless it is open; when the window is destroyed, the
// bridge is told "not answered" for the session. Failures are logged.
void open_pairing_window(const framework::Application &app, std::uint64_t session,
                         const ClientIdentity &client);
void close_pairing_window(const framework::Application &app, std::uint64_t session);
// Brings the settings window back (un-minimise, show, focus) or makes it.
void open_agent_settings_window(const framework::Application &app);
void focus_main_window(const framework::Application &app);
// Retitles the open agent windows to the effective UI language and tells their pages.
void relabel_agent_windows(const framework::Application &app);

}  // namespace quelt::agent
