// The five commands whose bodies belong to the command layer itself: ui_language, shell_log,
// open_external_url, report_boot_check and web_updates_info.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/application.hpp"
#include "web_bundle/active_web.hpp"

namespace quelt::app {

// The platform word of web_updates_info's `shell` member.
inline constexpr const char *kShellPlatform = "windows";

// Chooses the UI language from the page's tag. When the app data folder cannot be resolved
// nothing changes. When the effective language changed: logs "UI language: <code>", relabels
// the tray and retitles the agent windows. Never fails.
void ui_language_command(const framework::Application &app, std::string_view language,
                         const Result<std::filesystem::path> &app_data_folder);

// One record under target `quelt` with the message exactly: "warn" is a warning, "error" an
// error, every other level text (compared exactly) is information.
void shell_log_command(std::string_view level, std::string_view message);

// Checks the link ("not a URL", "not a link the system opens") and hands the normalised text to
// `open` (the system's link opener; it must not wait).
Status open_external_url_command(std::string_view url,
                                 const std::function<void(std::string)> &open);

// Logs whether the page's WebCrypto has Ed25519: info "WebCrypto Ed25519 supported: <result>"
// when result.ed25519.supported is the JSON value true, else the warning
// "WebCrypto Ed25519 NOT supported: <result>", the result as compact JSON.
void report_boot_check_command(const nlohmann::ordered_json &result);

// {"web": null | {version, buildNumber, source}, "shell": {version, platform}}
nlohmann::ordered_json web_updates_info_command(const web_bundle::ActiveWeb *active,
                                                std::string_view shell_version);

}  // namespace quelt::app
