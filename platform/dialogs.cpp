/*
 * Picks a dialog backend for the desktop and turns its callback answers into blocking calls.
 * desktop_dialogs returns either the zenity backend or HeadlessDialogs, which logs and answers
 * `closed` at once on the calling thread. The *_and_wait functions both go through wait_for, which
 * parks the caller on a future until the backend's callback fills it.
 */
#include "platform/dialogs.hpp"

#include <future>

#include "base/log.hpp"
#include "platform/zenity_dialogs.hpp"

namespace quelt::platform {
namespace {

constexpr const char *kTarget = "quelt_desktop_lib::dialog";

class HeadlessDialogs : public Dialogs {
 public:
  void show_message(MessageDialog dialog) override {
    QLOG_INFO(kTarget, "dialog ({}, no display): {}: {}", dialog_kind_name(dialog.kind),
              dialog.title, dialog.text);
  }
  void ask(QuestionDialog dialog, std::function<void(QuestionAnswer)> answer) override {
    QLOG_INFO(kTarget, "question without a display, answered as closed: {}: {}", dialog.title,
              dialog.text);
    answer(QuestionAnswer::closed);
  }
  void pick_folder(FolderPickerDialog, std::function<void(FolderAnswer)> answer) override {
    QLOG_INFO(kTarget, "folder picker without a display, answered as closed");
    answer(FolderAnswer{});
  }
};

template <class Answer, class Dialog, class Show>
Answer wait_for(Dialog dialog, Show show) {
  // Shared because std::function needs a copyable callback and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  // The answer may arrive before show returns; the future keeps it. A second answer would make
  // set_value throw.
  show(std::move(dialog), [promise](Answer answer) { promise->set_value(std::move(answer)); });
  // Blocks without a time limit, so the calling thread must not be the one that has to deliver the
  // answer. A callback dropped unanswered makes get throw.
  return future.get();
}

}  // namespace

QuestionAnswer ask_and_wait(Dialogs &dialogs, QuestionDialog dialog) {
  return wait_for<QuestionAnswer>(std::move(dialog), [&](QuestionDialog d, auto done) {
    dialogs.ask(std::move(d), std::move(done));
  });
}

FolderAnswer pick_folder_and_wait(Dialogs &dialogs, FolderPickerDialog dialog) {
  return wait_for<FolderAnswer>(std::move(dialog), [&](FolderPickerDialog d, auto done) {
    dialogs.pick_folder(std::move(d), std::move(done));
  });
}

std::string_view dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::warning:
      return "warning";
    case DialogKind::error:
      return "error";
    case DialogKind::info:
      break;
  }
  return "info";
}

bool desktop_is_headless(const Env &env) {
  // An unset variable compares unequal to "1", and so does any other value, such as "true".
  if (env("QUELT_DESKTOP_HEADLESS") == "1") return true;
  return !env_is_set(env, "DISPLAY") && !env_is_set(env, "WAYLAND_DISPLAY");
}

std::shared_ptr<Dialogs> headless_dialogs() {
  return std::make_shared<HeadlessDialogs>();
}

std::shared_ptr<Dialogs> desktop_dialogs(const Env &env) {
#ifdef QUELT_TEST_BUILD
  if (env_is_set(env, "QUELT_DIALOG_PROGRAM"))
    return std::make_shared<ZenityDialogs>(*env("QUELT_DIALOG_PROGRAM"));
#endif
  if (desktop_is_headless(env)) return headless_dialogs();
  return std::make_shared<ZenityDialogs>();
}

}  // namespace quelt::platform
