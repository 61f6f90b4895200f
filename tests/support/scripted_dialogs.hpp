// A dialog backend for tests: answers questions and folder pickers from a queue given by the
// test, in order, and records every dialog that was asked for. A dialog with no answer left in
// the queue (or whose next answer is of the other kind) answers as closed.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/dialogs.hpp"

namespace quelt::testing_support {

class ScriptedDialogs : public platform::Dialogs {
 public:
  using Answer = std::variant<platform::QuestionAnswer, platform::FolderAnswer>;
  using Asked =
      std::variant<platform::MessageDialog, platform::QuestionDialog, platform::FolderPickerDialog>;

  void queue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }

  // Every dialog shown so far, in order.
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  void show_message(platform::MessageDialog dialog) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(dialog));
  }
  void ask(platform::QuestionDialog dialog,
           std::function<void(platform::QuestionAnswer)> answer) override {
    answer(next<platform::QuestionAnswer>(std::move(dialog), platform::QuestionAnswer::closed));
  }
  void pick_folder(platform::FolderPickerDialog dialog,
                   std::function<void(platform::FolderAnswer)> answer) override {
    answer(next<platform::FolderAnswer>(std::move(dialog), platform::FolderAnswer{}));
  }

 private:
  template <class T>
  T next(Asked dialog, T closed) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(dialog));
    if (answers_.empty() || !std::holds_alternative<T>(answers_.front())) return closed;
    T answer = std::get<T>(answers_.front());
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Asked> asked_;
};

}  // namespace quelt::testing_support
