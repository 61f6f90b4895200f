/*
 * Keeps the state of the tray's menu entries and carries out what choosing them does. The entries
 * are built once and registered as shared states of the application, so later clicks and
 * relabelling look them up there and work on the same objects. The update host must be registered
 * before the tray is built, because the update entry takes its label from it.
 */
#include "app/tray.hpp"

#include "agent/console_texts.hpp"
#include "agent/console_windows.hpp"
#include "app/ui_language.hpp"
#include "app/update_host.hpp"
#include "base/async/runtime.hpp"
#include "shell_update/update_menu.hpp"

namespace quelt::app {

std::string TrayItem::label() const {
  // The label is copied out while the temporary from lock() is still alive.
  return look_.lock()->label;
}

bool TrayItem::enabled() const {
  return look_.lock()->enabled;
}

void TrayItem::set_label(std::string label) {
  look_.lock()->label = std::move(label);
}

void TrayItem::set_enabled(bool enabled) {
  look_.lock()->enabled = enabled;
}

TrayItemHandle Tray::item(std::string_view id) const {
  for (const auto &item : items_)
    if (item->id() == id) return item;
  // Null tells click_tray_item that the id is unknown.
  return nullptr;
}

Status build_tray(const framework::Application &app) {
  auto updates = update_host(app);
  auto update_item = std::make_shared<TrayItem>(shell_update::kUpdateMenuItemId,
                                                shell_update::idle_menu_label(*updates));
  // The update code and the Tray get the same item.
  shell_update::keep_update_menu_item(*updates, update_item);
  auto agent_item = std::make_shared<TrayItem>(kAgentAccessItemId,
                                               std::string(agent::agent_ui_texts().menu_label));
  app.manage(std::make_shared<AgentAccessItem>(AgentAccessItem{agent_item}));
  app.manage(std::make_shared<Tray>(std::vector<TrayItemHandle>{update_item, agent_item},
                                    app.context().default_window_icon));
  return Status();
}

// An id that matches neither entry does nothing.
void handle_tray_menu_event(const framework::Application &app, std::string_view item_id) {
  if (item_id == kAgentAccessItemId) {
    agent::open_agent_settings_window(app);
  } else if (item_id == kCheckForUpdatesItemId) {
    app.runtime().spawn_blocking(
        [updates = update_host(app)] { shell_update::interactive_update_check(*updates); });
  }
}

bool click_tray_item(const framework::Application &app, std::string_view item_id) {
  auto tray = app.state<Tray>();
  // Before the tray is registered, or for an unknown id, the click is reported as not handled and
  // no action runs.
  if (!tray || !tray->item(item_id)) return false;
  handle_tray_menu_event(app, item_id);
  return true;
}

void relabel_tray_menu(const framework::Application &app) {
  // The update entry is refreshed first, so it gets its new text even when the agent entry is
  // absent and the function returns early.
  shell_update::refresh_update_menu_item(*update_host(app));
  auto agent = app.state<AgentAccessItem>();
  if (!agent || !agent->item) return;
  agent->item->set_label(std::string(agent::agent_ui_texts().menu_label));
}

}  // namespace quelt::app
