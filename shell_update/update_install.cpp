/*
 * Installs the downloaded shell, shows the update dialogs and opens the downloads page.
 * install_ready_shell_update takes the update out of the shared ready slot, runs the updater
 * without holding the lock and puts the update back on failure; install_shell_update adds the log
 * line and the error dialog. The dialog helpers log their text before they show it, so a host
 * without dialogs still leaves a trace.
 */
#include "shell_update/update_install.hpp"

#include "base/detached_thread.hpp"
#include "base/log.hpp"

namespace quelt::shell_update {

LanguageIndex host_language(const UpdateHost &host) {
  LanguageIndex language = host.language ? host.language() : 0;
  // There are eight codes, so 7 stays and 8 becomes 0.
  return language < kLanguageCodes.size() ? language : 0;
}

namespace {

platform::ParentWindow dialog_parent(const UpdateHost &host) {
  return host.dialog_parent ? host.dialog_parent() : std::nullopt;
}

}  // namespace

void show_update_message(const UpdateHost &host, const std::string &text,
                         platform::DialogKind kind) {
  QLOG_INFO(kLogTarget, "update dialog: {}", text);
  // Returns before dialog_parent is called, so the main window is not brought forward when there
  // is nothing to show.
  if (!host.dialogs) return;
  host.dialogs->show_message(
      {std::string(text_of(kDialogTitle, host_language(host))), text, kind, dialog_parent(host)});
}

bool ask_update_question(const UpdateHost &host, const std::string &text, std::string_view first,
                         std::string_view second) {
  QLOG_INFO(kLogTarget, "update dialog: {}", text);
  if (!host.dialogs) return false;
  platform::QuestionDialog question{std::string(text_of(kDialogTitle, host_language(host))),
                                    text,
                                    platform::DialogKind::info,
                                    std::string(first),
                                    std::string(second),
                                    dialog_parent(host)};
  // Any answer but the first is false, so the button that acts must be passed as first.
  return platform::ask_and_wait(*host.dialogs, std::move(question)) ==
         platform::QuestionAnswer::first;
}

Status install_ready_shell_update(const UpdateHost &host) {
  ShellUpdates &state = *host.state;
  std::optional<ReadyUpdate> taken;
  // Swapping with an empty optional takes the update and clears the slot under one lock, which
  // ends with this statement. A second install call meanwhile finds nothing and gets
  // kNothingReady, so the same download is not installed twice at once.
  taken.swap(*state.ready.lock());
  if (!taken) return make_error(kNothingReady);
  QLOG_INFO(kLogTarget, "installing shell update {}", taken->release.version);
  Status installed = host.updater ? host.updater->install(taken->release, taken->artifact)
                                  : Status(make_error("the updater plug-in is not available"));
  if (installed.ok()) return installed;
  // The test and the store share this lock, so a check cannot store its download between them and
  // have it overwritten.
  auto ready = state.ready.lock();
  // A download stored while this installation ran is newer: it stays.
  if (!*ready) *ready = std::move(taken);
  return installed;
}

Status install_shell_update(const UpdateHost &host) {
  Status installed = install_ready_shell_update(host);
  if (installed.ok()) return installed;
  QLOG_ERROR(kLogTarget, "shell update failed: {}", installed.error());
  show_update_message(host, install_failed_text(host_language(host), installed.error()),
                      platform::DialogKind::error);
  return installed;
}

std::string downloads_page_url(const std::string &site, LanguageIndex language) {
  // Index 1 gives "<site>/de/downloads/"; an index of 8 or more gives the "en" page.
  return site + "/" + std::string(text_of(kLanguageCodes, language)) + "/downloads/";
}

void open_shell_downloads(const UpdateHost &host) {
  std::string address = downloads_page_url(host.downloads_site, host_language(host));
  // Copied out of the host, because the thread can outlive this call and the host reference. The
  // lambda then owns all it uses.
  auto open_link = host.open_link;
  start_detached(
      "downloads page",
      [address = std::move(address), open_link = std::move(open_link)] {
        Status opened = open_link ? open_link(address) : Status(make_error("no link opener"));
        if (!opened.ok()) QLOG_WARN(kLogTarget, "opening {} failed: {}", address, opened.error());
      },
      [](std::string_view why) {
        QLOG_WARN(kLogTarget, "opening the downloads page failed: {}", why);
      });
}

}  // namespace quelt::shell_update
