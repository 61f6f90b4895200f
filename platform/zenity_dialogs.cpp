/*
 * Turns dialog requests into command lines for an external program, runs each on a thread of its
 * own and turns the exit status and output back into an answer. Each public call builds its
 * arguments on the caller's thread, then hands the blocking part to Runs::start, which keeps the
 * thread for a later join. Answer callbacks therefore run on the dialog's thread, not the
 * caller's. The threads share one stop flag in Runs, which the destructor sets before it waits for
 * them.
 */
#include "platform/zenity_dialogs.hpp"

#include <thread>

#include "base/guarded.hpp"
#include "base/log.hpp"
#include "platform/child_process.hpp"

namespace quelt::platform {
namespace {

constexpr const char *kTarget = "quelt_desktop_lib::dialog";

// A chosen folder's path is one line; more than this is not a path.
constexpr std::size_t kMaxPickerOutput = 64 * 1024;

// Option and value travel as one argument, so that a value beginning with a dash is not read as an
// option of its own.
std::string plain_arg(std::string_view option, std::string_view value) {
  return std::string(option) + "=" + argument_text(value);
}

void add_parent(std::vector<std::string> &args, const ParentWindow &parent) {
  if (!parent) return;
  args.push_back("--modal");
  args.push_back("--attach=" + std::to_string(*parent));
}

std::string kind_option(DialogKind kind) {
  return "--" + std::string(dialog_kind_name(kind));
}

}  // namespace

std::vector<std::string> zenity_message_args(const MessageDialog &dialog) {
  std::vector<std::string> args = {kind_option(dialog.kind), "--no-markup",
                                   plain_arg("--title", dialog.title),
                                   plain_arg("--text", dialog.text)};
  add_parent(args, dialog.parent);
  return args;
}

std::vector<std::string> zenity_question_args(const QuestionDialog &dialog) {
  std::vector<std::string> args = {"--question", "--no-markup"};
  if (dialog.kind == DialogKind::warning) args.push_back("--icon-name=dialog-warning");
  if (dialog.kind == DialogKind::error) args.push_back("--icon-name=dialog-error");
  args.push_back(plain_arg("--title", dialog.title));
  args.push_back(plain_arg("--text", dialog.text));
  // The ok button ends zenity with status 0 and the cancel button with 1, which
  // zenity_question_answer reads as first and second; swapping the labels here would reverse the
  // answers.
  args.push_back(plain_arg("--ok-label", dialog.first_label));
  args.push_back(plain_arg("--cancel-label", dialog.second_label));
  add_parent(args, dialog.parent);
  return args;
}

std::vector<std::string> zenity_folder_args(const FolderPickerDialog &dialog) {
  std::vector<std::string> args = {"--file-selection", "--directory"};
  if (!dialog.title.empty()) args.push_back(plain_arg("--title", dialog.title));
  add_parent(args, dialog.parent);
  return args;
}

QuestionAnswer zenity_question_answer(std::optional<int> exit_status) {
  // An empty status equals neither number, so a program that ended without one counts as closed.
  if (exit_status == 0) return QuestionAnswer::first;
  if (exit_status == 1) return QuestionAnswer::second;
  return QuestionAnswer::closed;
}

FolderAnswer zenity_folder_answer(std::optional<int> exit_status, std::string_view output) {
  FolderAnswer answer;
  if (exit_status == 1) answer.outcome = FolderAnswer::Outcome::cancelled;
  if (exit_status != 0) return answer;
  // One absolute path and its line end; anything else (a cut-off or empty line) is no answer.
  if (output.size() < 2 || output.back() != '\n' || output.front() != '/') return answer;
  output.remove_suffix(1);
  // A line break still present after the last one was removed means more than one line: "/a\n"
  // gives the path "/a", while "/a\n/b\n" gives none.
  if (output.find('\n') != std::string_view::npos) return answer;
  answer.outcome = FolderAnswer::Outcome::chosen;
  answer.path = std::filesystem::path(std::string(output));
  return answer;
}

// The threads of the dialogs that are open or have just ended.
struct ZenityDialogs::Runs {
  std::atomic<bool> stop{false};
  struct Run {
    std::thread thread;
    // Shared between the list and the thread, because a Run can move within the vector while its
    // thread still has to set the flag.
    std::shared_ptr<std::atomic<bool>> done;
  };
  Guarded<std::vector<Run>> runs{LockRank::kDialogRuns};

  // Runs `work` on a thread of its own; joins the threads of dialogs that have ended.
  void start(std::function<void()> work) {
    auto held = runs.lock();
    std::erase_if(*held, [](Run &run) {
      if (!run.done->load(std::memory_order_acquire)) return false;
      // A set flag means the work has returned, so this join waits only for the thread to finish.
      // It has to come before the erase, since destroying a joinable std::thread ends the program.
      run.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    held->push_back(Run{std::thread([work = std::move(work), done] {
                          work();
                          done->store(true, std::memory_order_release);
                        }),
                        done});
  }

  void stop_all() {
    // Set before the joins: run_dialog passes this flag to the running programs, and without it
    // the joins could last until the time limit.
    stop.store(true, std::memory_order_release);
    std::vector<Run> left;
    left.swap(*runs.lock());
    for (auto &run : left) run.thread.join();
  }
};

ZenityDialogs::ZenityDialogs(std::string program, std::chrono::milliseconds time_limit)
    : program_(std::move(program)), time_limit_(time_limit), runs_(std::make_shared<Runs>()) {}

ZenityDialogs::~ZenityDialogs() {
  // The threads hold a plain pointer to Runs, so they must end before runs_ is released. Callbacks
  // still pending run during this call, and what they use must outlive it.
  runs_->stop_all();
}

namespace {

// Runs the program with `args`; the program's ending, or nothing when it could not run.
std::optional<ProgramExit> run_dialog(const std::string &program, std::vector<std::string> args,
                                      std::chrono::milliseconds time_limit,
                                      std::size_t output_limit, const std::atomic<bool> &stop) {
  ProgramRun run;
  run.argv.push_back(program);
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.time_limit = time_limit;
  run.output_limit = output_limit;
  run.stop = &stop;
  auto ended = run_program(run);
  if (!ended.ok()) {
    QLOG_WARN(kTarget, "showing a dialog failed: {}", ended.error());
    return std::nullopt;
  }
  if (ended->timed_out) QLOG_WARN(kTarget, "a dialog was closed after its time limit");
  return std::move(ended).value();
}

}  // namespace

void ZenityDialogs::show_message(MessageDialog dialog) {
  runs_->start([program = program_, limit = time_limit_, runs = runs_.get(),
                args = zenity_message_args(dialog)]() mutable {
    run_dialog(program, std::move(args), limit, 0, runs->stop);
  });
}

void ZenityDialogs::ask(QuestionDialog dialog, std::function<void(QuestionAnswer)> answer) {
  runs_->start([program = program_, limit = time_limit_, runs = runs_.get(),
                args = zenity_question_args(dialog), answer = std::move(answer)]() mutable {
    auto ended = run_dialog(program, std::move(args), limit, 0, runs->stop);
    // A program that could not be run still produces an answer, so the caller is not left waiting.
    answer(ended ? zenity_question_answer(ended->exit_status) : QuestionAnswer::closed);
  });
}

void ZenityDialogs::pick_folder(FolderPickerDialog dialog,
                                std::function<void(FolderAnswer)> answer) {
  runs_->start([program = program_, limit = time_limit_, runs = runs_.get(),
                args = zenity_folder_args(dialog), answer = std::move(answer)]() mutable {
    auto ended = run_dialog(program, std::move(args), limit, kMaxPickerOutput, runs->stop);
    answer(ended ? zenity_folder_answer(ended->exit_status, ended->output) : FolderAnswer{});
  });
}

}  // namespace quelt::platform
