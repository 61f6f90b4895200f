// How the shell-update subsystem shows its dialogs: a message that is not waited for and a
// question that is. The program binds them to the framework's dialog plug-in; tests script them.
#pragma once

#include <string_view>

namespace quelt::shell_update {

enum class MessageKind { Info, Error };

class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;
  // One text with a single OK button; returns without waiting for the user.
  virtual void message(std::string_view title, std::string_view text, MessageKind kind) = 0;
  // Two buttons (the first is the affirmative one), kind information; blocks until the user
  // answers. True only for the first button; closing the dialog any other way is false.
  virtual bool question(std::string_view title, std::string_view text, std::string_view first,
                        std::string_view second) = 0;
};

}  // namespace quelt::shell_update
