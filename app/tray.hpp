// The tray: an icon with a two-item menu (a manual shell-update check and the entry to the agent
// access windows). It is kept as a model, registered as the shared state `Tray`, whose items'
// labels and enabled flags can be read and whose clicks can be fired; the desktop's own tray
// area is not drawn by this build.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "framework/application.hpp"
#include "shell_update/shell_updates.hpp"

namespace quelt::app {

inline constexpr const char *kTrayId = "quelt";
inline constexpr const char *kTrayTooltip = "Quelt";
inline constexpr const char *kCheckForUpdatesItemId = "check-for-updates";
inline constexpr const char *kAgentAccessItemId = "agent-access";

// One menu item; its label and enabled flag may change from any thread. The update item is
// kept by the shell-update subsystem, which changes its look while a check runs.
class TrayItem final : public shell_update::UpdateMenuItem {
 public:
  TrayItem(std::string id, std::string label, bool enabled = true)
      : id_(std::move(id)), look_(LockRank::kTrayItem, std::move(label), enabled) {}
  const std::string &id() const { return id_; }
  std::string label() const;
  bool enabled() const override;
  void set_label(std::string label) override;
  void set_enabled(bool enabled) override;

 private:
  const std::string id_;
  struct Look {
    std::string label;
    bool enabled;
  };
  Guarded<Look> look_;
};
using TrayItemHandle = std::shared_ptr<TrayItem>;

// The agent-access item, kept so that it can be relabelled.
struct AgentAccessItem {
  TrayItemHandle item;
};

// The tray icon with its menu. Its menu events go to handle_tray_menu_event.
class Tray {
 public:
  explicit Tray(std::vector<TrayItemHandle> items,
                std::optional<framework::RgbaImage> icon = std::nullopt)
      : items_(std::move(items)), icon_(std::move(icon)) {}

  std::string_view id() const { return kTrayId; }
  std::string_view tooltip() const { return kTrayTooltip; }
  const std::vector<TrayItemHandle> &items() const { return items_; }
  TrayItemHandle item(std::string_view id) const;
  // A copy of the program's default window icon taken when the tray was built; absent when the
  // program has none.
  const std::optional<framework::RgbaImage> &icon() const { return icon_; }

 private:
  std::vector<TrayItemHandle> items_;
  std::optional<framework::RgbaImage> icon_;
};

// Builds the two items, registers AgentAccessItem, then the tray itself with a copy of the
// default window icon of the application's context; the first error ends
// it (the setup step logs it and goes on without a tray).
Status build_tray(const framework::Application &app);

// The menu event handler: "agent-access" opens the agent settings window; "check-for-updates"
// starts an interactive shell-update check as a task and returns at once; other ids do nothing.
void handle_tray_menu_event(const framework::Application &app, std::string_view item_id);

// A click on a menu item of the registered tray, delivered as the event loop delivers it. False
// when there is no tray or no such item.
bool click_tray_item(const framework::Application &app, std::string_view item_id);

// Sets both items' labels in the effective UI language.
void relabel_tray_menu(const framework::Application &app);

}  // namespace quelt::app
