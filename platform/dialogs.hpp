// Message, question and folder-picker dialogs, and the backend that shows them for this desktop:
// zenity under a display; without one (or with QUELT_DESKTOP_HEADLESS=1) a message is logged and
// a question or picker ends without an answer.
//
// Every text given here is shown as plain text, never as markup. Answers arrive through a
// callback that is called exactly once, from any thread (possibly before the call that showed
// the dialog has returned); the *_and_wait forms block their thread until then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace quelt::platform {

enum class DialogKind { info, warning, error };
// "info", "warning" or "error".
std::string_view dialog_kind_name(DialogKind kind);

// The native id of a window that owns a dialog (an X11 window id), when the caller knows it.
using ParentWindow = std::optional<std::uint64_t>;

struct MessageDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::info;
  ParentWindow parent;
};

struct QuestionDialog {
  std::string title;
  std::string text;
  DialogKind kind = DialogKind::info;
  std::string first_label;   // the affirmative button
  std::string second_label;  // the other button
  ParentWindow parent;
};

// `second` also stands for a dialog that the user closed without pressing a button (the
// desktop's dialogs do not tell them apart); `closed` is a dialog that could not be shown or
// ended without the user (no display, the helper failed or was stopped).
enum class QuestionAnswer { first, second, closed };

struct FolderPickerDialog {
  std::string title;  // empty: the desktop's own title
  ParentWindow parent;
};

struct FolderAnswer {
  enum class Outcome { chosen, cancelled, closed };
  Outcome outcome = Outcome::closed;
  std::filesystem::path path;  // the chosen folder (only for `chosen`)
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows the message and returns without waiting for the user.
  virtual void show_message(MessageDialog dialog) = 0;
  virtual void ask(QuestionDialog dialog, std::function<void(QuestionAnswer)> answer) = 0;
  virtual void pick_folder(FolderPickerDialog dialog, std::function<void(FolderAnswer)> answer) = 0;
};

// Blocking forms, for callers on a thread that may wait for the user.
QuestionAnswer ask_and_wait(Dialogs &dialogs, QuestionDialog dialog);
FolderAnswer pick_folder_and_wait(Dialogs &dialogs, FolderPickerDialog dialog);

// True when no desktop can show windows: neither DISPLAY nor WAYLAND_DISPLAY is set, or
// QUELT_DESKTOP_HEADLESS is "1".
bool desktop_is_headless(const Env &env = process_env());

// The dialogs of this desktop: zenity under a display, else the headless backend. In a test
// build, QUELT_DIALOG_PROGRAM may name a program that stands in for zenity (display or not).
std::shared_ptr<Dialogs> desktop_dialogs(const Env &env = process_env());

// The headless backend: messages are logged, questions and pickers answer `closed`.
std::shared_ptr<Dialogs> headless_dialogs();

}  // namespace quelt::platform
