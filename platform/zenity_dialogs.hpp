// The dialogs of a desktop with a display, shown by the `zenity` program: one process per dialog,
// started without a shell, with every text passed as plain text (--no-markup) and, when the
// owner's window id is known, attached to that window.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"

namespace quelt::platform {

// How long a dialog may stay open; then it is closed and answers `closed`.
inline constexpr std::chrono::minutes kDialogTimeLimit{60};

// The arguments of one dialog (after the program name). Pure functions, so that tests can read
// them.
std::vector<std::string> zenity_message_args(const MessageDialog &dialog);
std::vector<std::string> zenity_question_args(const QuestionDialog &dialog);
std::vector<std::string> zenity_folder_args(const FolderPickerDialog &dialog);

// What zenity's ending means for each dialog: exit status 0 is the first button or a chosen
// folder (its path on standard output, one line), 1 the other button or a cancel; anything
// else (time-out 5, failure, a signal) is no answer.
QuestionAnswer zenity_question_answer(std::optional<int> exit_status);
FolderAnswer zenity_folder_answer(std::optional<int> exit_status, std::string_view output);

// Each dialog runs on a thread of its own; destroying the backend closes the dialogs still open
// (their answers are `closed`) and waits for their threads.
class ZenityDialogs : public Dialogs {
 public:
  explicit ZenityDialogs(std::string program = "zenity",
                         std::chrono::milliseconds time_limit = kDialogTimeLimit);
  ~ZenityDialogs() override;

  void show_message(MessageDialog dialog) override;
  void ask(QuestionDialog dialog, std::function<void(QuestionAnswer)> answer) override;
  void pick_folder(FolderPickerDialog dialog, std::function<void(FolderAnswer)> answer) override;

 private:
  struct Runs;
  std::string program_;
  std::chrono::milliseconds time_limit_;
  std::shared_ptr<Runs> runs_;
};

}  // namespace quelt::platform
