/*
 * Carries out the core commands on plain values, apart from argument decoding and replies, which
 * the callers handle. Changing the language updates the stored choice first and then the visible
 * labels; the others write a log record, open a checked link or build a JSON answer.
 */
#include "app/core_commands.hpp"

#include "agent/console_windows.hpp"
#include "app/system_link.hpp"
#include "app/tray.hpp"
#include "app/ui_language.hpp"
#include "base/log.hpp"
#include "web_bundle/web_runtime.hpp"

namespace quelt::app {

void ui_language_command(const framework::Application &app, std::string_view language,
                         const Result<std::filesystem::path> &app_data_folder) {
  UiLanguage index = parse_language_tag(language);
  if (!app_data_folder.ok()) return;
  // A false result ends the command here, so the tray and windows are relabelled only after a
  // change.
  if (!set_ui_language(*app_data_folder, index)) return;
  QLOG_INFO("quelt_desktop_lib", "UI language: {}", ui_language_code(index));
  relabel_tray_menu(app);
  agent::relabel_agent_windows(app);
}

void shell_log_command(std::string_view level, std::string_view message) {
  log::Level chosen = log::Level::Info;
  if (level == "warn") chosen = log::Level::Warn;
  if (level == "error") chosen = log::Level::Error;
  QLOG(chosen, "quelt", "{}", message);
}

Status open_external_url_command(std::string_view url,
                                 const std::function<void(std::string)> &open) {
  QUELT_TRY(link, external_url_to_open(url));
  // Reached only with a link that passed the check, in the form the check returned, not the page's
  // own text.
  open(std::move(link));
  return Status();
}

void report_boot_check_command(const nlohmann::ordered_json &result) {
  bool supported = false;
  if (result.is_object()) {
    auto ed = result.find("ed25519");
    if (ed != result.end() && ed->is_object()) {
      auto flag = ed->find("supported");
      // The type is tested before the value is read, since get<bool> throws on another type. A
      // "supported" of 1 or "true" therefore counts as unsupported.
      supported = flag != ed->end() && flag->is_boolean() && flag->get<bool>();
    }
  }
  if (supported) {
    QLOG_INFO("quelt_desktop_lib", "WebCrypto Ed25519 supported: {}", result.dump());
  } else {
    QLOG_WARN("quelt_desktop_lib", "WebCrypto Ed25519 NOT supported: {}", result.dump());
  }
}

nlohmann::ordered_json web_updates_info_command(const web_bundle::ActiveWeb *active,
                                                std::string_view shell_version) {
  nlohmann::ordered_json info;
  // A default-constructed JSON value is null, so "web" is present even when there is no active
  // web.
  info["web"] = active ? web_bundle::web_updates_info_web(*active) : nlohmann::ordered_json();
  info["shell"] = {{"version", std::string(shell_version)}, {"platform", kShellPlatform}};
  return info;
}

}  // namespace quelt::app
