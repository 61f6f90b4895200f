// Window `main`: the one window that shows the web application. Its start scripts give the page
// the native-shell object and hooks, its navigation rule keeps it on the shell's own origin, its
// new-window rule hands links to the system, and QUELT_DESKTOP_DEVTOOLS=1 turns on the
// developer tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/ui_language_tag.hpp"
#include "base/app_identity.hpp"
#include "base/result.hpp"
#include "framework/application.hpp"
#include "framework/window.hpp"
#include "net/passkeys.hpp"

namespace quelt::app {

inline constexpr const char *kMainWindowLabel = "main";
inline constexpr const char *kMainWindowUrl = kMainStartUrl;
inline constexpr const char *kMainWindowTitle = "Quelt";
inline constexpr framework::Size kMainWindowSize{1280, 860};
inline constexpr framework::Size kMainWindowMinSize{400, 500};
inline constexpr const char *kDevtoolsVariable = "QUELT_DESKTOP_DEVTOOLS";
// The relying party of native passkeys: the web application's public host name.
inline constexpr const char *kPasskeyRelyingParty = net::kPasskeyRelyingParty;

// The prelude of start script 1: the chosen UI language (none while `chosen` is 255) and the
// passkey relying party (when given), each as one line setting a page global.
std::string main_window_prelude(UiLanguage chosen, std::optional<std::string_view> passkey_rp_id);

// Start script 1: the prelude for the current process state followed directly by the
// native-shell script.
std::string main_window_init_script();

// True for http URLs on host quelt.localhost (any port, path, query, fragment) and for exactly
// "about:blank". Every refusal is logged: "blocked main window navigation to <URL>".
bool main_window_navigation_allowed(std::string_view url);

// Never opens a window: a link that is_system_link accepts goes to the system's link opener
// (through `open`), every other request is dropped silently.
void main_window_new_window(std::string_view url, std::string_view features);

// True exactly when the value, trimmed of white space at both ends, is "1".
bool devtools_enabled_value(const char *value);
// devtools_enabled_value of QUELT_DESKTOP_DEVTOOLS, read afresh at every call.
bool devtools_enabled();

// Label, URL, title, sizes, the three start scripts, both handlers and the devtools switch.
framework::WindowOptions main_window_options();

// Builds window `main` and, when the developer tools are enabled, opens them.
Status create_main_window(const framework::Application &app);

}  // namespace quelt::app
