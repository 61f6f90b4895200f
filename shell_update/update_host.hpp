// What the shell-update operations reach of the rest of the program. The application core fills
// one UpdateHost in the setup step and registers it; tests fill their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/dialogs.hpp"
#include "shell_update/page_hooks.hpp"
#include "shell_update/shell_updates.hpp"
#include "shell_update/update_texts.hpp"
#include "shell_update/updater.hpp"
#include "web_bundle/web_build.hpp"

namespace quelt::shell_update {

// The update server's folder of shell releases; a channel's document is
// <base>/<channel>/latest.json.
inline constexpr const char *kShellReleaseBase = "https://updates.quelt.app/desktop";
// The product web site; a language's downloads page is <site>/<code>/downloads/.
inline constexpr const char *kDownloadsSite = "https://quelt.app";

struct UpdateHost {
  std::shared_ptr<ShellUpdates> state;
  // Null when the program has no updater plug-in; every check then fails.
  std::shared_ptr<Updater> updater;
  std::string version;  // the running shell's own version
  std::string release_base = kShellReleaseBase;
  std::string downloads_site = kDownloadsSite;

  std::function<Result<std::filesystem::path>()> app_data_dir;
  std::function<bool()> portable;
  MainWindowEval eval_in_main;

  // The effective UI language, asked afresh at each use.
  std::function<LanguageIndex()> language;
  // The dialogs; without them a dialog is only logged and a question counts as "Later".
  std::shared_ptr<platform::Dialogs> dialogs;
  // Brings window `main` forward before a dialog and gives its native id to own the dialog
  // (nothing when there is no main window or its id is not known).
  std::function<platform::ParentWindow()> dialog_parent;
  // Hands a link to the system and waits for the handler (blocking; used on a thread of its own).
  std::function<Status(const std::string &link)> open_link;

  // The web-bundle side: one pass without interval and the newest runnable newer build (blocking),
  // the page's web-update hook, and a relaunch of window `main`.
  std::function<Result<std::optional<web_bundle::WebBuild>>()> check_web_update;
  std::function<void(const std::string &version)> push_web_update;
  std::function<void()> relaunch_web;
};

}  // namespace quelt::shell_update
