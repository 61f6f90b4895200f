#include "app/unavailable_services.hpp"

#include "app/tray_labels.hpp"
#include "app/ui_language.hpp"
#include "base/log.hpp"

namespace quelt::app {

Result<TrayItemHandle> build_update_menu_item(const framework::Application &app) {
  auto item = std::make_shared<TrayItem>(kCheckForUpdatesItemId,
                                         std::string(localized(kCheckForUpdatesLabels)));
  app.manage(std::make_shared<UpdateMenuItem>(UpdateMenuItem{item}));
  return item;
}

void refresh_update_menu_item(const framework::Application &app) {
  auto kept = app.state<UpdateMenuItem>();
  if (!kept || !kept->item) return;
  const LabelTable &labels =
      kept->item->enabled() ? kCheckForUpdatesLabels : kCheckingForUpdatesLabels;
  kept->item->set_label(std::string(localized(labels)));
}

void interactive_update_check(const framework::Application &app) {
  auto kept = app.state<UpdateMenuItem>();
  if (kept && kept->item) {
    kept->item->set_enabled(false);
    refresh_update_menu_item(app);
  }
  QLOG_WARN("quelt_desktop_lib::shell_update", "shell update check failed: {}",
            not_available_text(kShellUpdatesArea));
  if (kept && kept->item) {
    kept->item->set_enabled(true);
    refresh_update_menu_item(app);
  }
}

void shell_update_check(const framework::Application &) {}

void open_agent_settings_window(const framework::Application &) {
  QLOG_WARN("quelt_desktop_lib", "{}", not_available_text(kAgentArea));
}

void relabel_agent_windows(const framework::Application &) {}

}  // namespace quelt::app
