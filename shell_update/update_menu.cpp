/*
 * Drives the tray item and the dialogs that follow a click on it. interactive_update_check turns a
 * known update or the outcome of a fresh check into a CheckResult, and show_update_check_result
 * picks the dialog and carries out the user's choice. When the shell is current the web build is
 * asked about next, so the up-to-date message waits for that answer too. The item sits in the
 * shared state, and its enabled flag also tells refresh_update_menu_item which label fits.
 */
#include "shell_update/update_menu.hpp"

#include "base/log.hpp"
#include "shell_update/portable.hpp"
#include "shell_update/update_check.hpp"
#include "shell_update/update_install.hpp"

namespace quelt::shell_update {

namespace {

// Returns a copy of the shared pointer, so the item stays alive while it is relabelled even if
// another one is kept meanwhile, and the lock is not held during calls into the item.
std::shared_ptr<UpdateMenuItem> kept_item(const UpdateHost &host) {
  return *host.state->menu_item.lock();
}

void ask_about_web_build(const UpdateHost &host, LanguageIndex language,
                         const std::string &installed) {
  // A host without a web check gives an empty optional, which reads as no newer build and leads to
  // the up-to-date message.
  auto web = host.check_web_update ? host.check_web_update()
                                   : Result<std::optional<web_bundle::WebBuild>>(std::nullopt);
  if (!web.ok()) {
    show_update_message(host, check_failed_text(language, web.error()),
                        platform::DialogKind::error);
    return;
  }
  if (!*web) {
    show_update_message(host, fill_text(text_of(kUpToDate, language), {}, installed),
                        platform::DialogKind::info);
    return;
  }
  const std::string version = (*web)->version;
  // Yes relaunches the window at once; otherwise the page is told of the build instead. Without
  // dialogs the question is false, so that case takes the page route too.
  if (ask_update_question(host, fill_text(text_of(kWebBuildReady, language), version, installed),
                          text_of(kReloadButton, language), text_of(kLaterButton, language))) {
    if (host.relaunch_web) host.relaunch_web();
  } else if (host.push_web_update) {
    host.push_web_update(version);
  }
}

}  // namespace

std::string idle_menu_label(const UpdateHost &host) {
  return std::string(text_of(kIdleLabel, host_language(host)));
}

void keep_update_menu_item(const UpdateHost &host, std::shared_ptr<UpdateMenuItem> item) {
  *host.state->menu_item.lock() = std::move(item);
}

void refresh_update_menu_item(const UpdateHost &host) {
  auto item = kept_item(host);
  if (!item) return;
  const LanguageIndex language = host_language(host);
  item->set_label(std::string(text_of(item->enabled() ? kIdleLabel : kCheckingLabel, language)));
}

void set_update_menu_item_busy(const UpdateHost &host, bool busy) {
  auto item = kept_item(host);
  if (!item) return;
  item->set_label(std::string(text_of(busy ? kCheckingLabel : kIdleLabel, host_language(host))));
  item->set_enabled(!busy);
}

void interactive_update_check(const UpdateHost &host) {
  const UpdateTexts texts = update_texts(host_language(host));
  // Starts as UpToDate, the first alternative of the variant.
  CheckResult result;
  if (auto known = shell_update_state(*host.state)) {
    if (auto *ready = std::get_if<Ready>(&*known))
      result = *ready;
    else
      result = std::get<Available>(*known);
  } else {
    set_update_menu_item_busy(host, true);
    auto outcome = check_and_download_shell_update(host);
    // Undone before any dialog opens: the result dialog may block until the user answers, and the
    // item would stay disabled all that time.
    set_update_menu_item_busy(host, false);
    if (!outcome.ok()) {
      result = CheckError{outcome.error()};
    } else if (std::holds_alternative<Busy>(*outcome)) {
      show_update_message(host, std::string(texts.check_running), platform::DialogKind::info);
      return;
    } else {
      std::visit(
          [&](const auto &o) {
            // The visitor must compile for each alternative, and CheckResult has no Busy, so the
            // constexpr test leaves that assignment out. Busy has already returned above, so at
            // run time a result is set.
            if constexpr (!std::is_same_v<std::decay_t<decltype(o)>, Busy>) result = o;
          },
          *outcome);
    }
  }
  show_update_check_result(host, result);
}

void show_update_check_result(const UpdateHost &host, const CheckResult &result) {
  const LanguageIndex language = host_language(host);
  const std::string &installed = host.version;
  if (auto *failed = std::get_if<CheckError>(&result)) {
    show_update_message(host, check_failed_text(language, failed->text),
                        platform::DialogKind::error);
  } else if (auto *available = std::get_if<Available>(&result)) {
    // Asked again here because Available carries only a version, not the reason why nothing was
    // downloaded.
    const bool portable = host.portable && host.portable();
    const TextTable &text = portable ? kPortableAvailable : kManagedAvailable;
    if (ask_update_question(host, fill_text(text_of(text, language), available->version, installed),
                            text_of(kDownloadsButton, language), text_of(kLaterButton, language)))
      open_shell_downloads(host);
  } else if (auto *ready = std::get_if<Ready>(&result)) {
    if (ask_update_question(host,
                            fill_text(text_of(kUpdateReady, language), ready->version, installed),
                            text_of(kRestartButton, language), text_of(kLaterButton, language))) {
      // This call shows nothing itself, so the log line and the error dialog are made here.
      // Answering "Later" never gets this far and leaves the download in the ready slot.
      Status installed_now = install_ready_shell_update(host);
      if (!installed_now.ok()) {
        QLOG_ERROR(kLogTarget, "shell update failed: {}", installed_now.error());
        show_update_message(host, install_failed_text(language, installed_now.error()),
                            platform::DialogKind::error);
      }
    }
  } else {
    // Only UpToDate is left at this point.
    ask_about_web_build(host, language, installed);
  }
}

}  // namespace quelt::shell_update
