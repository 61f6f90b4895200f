// Dialogs: zenity's arguments and answers as tables, the zenity backend driven through a stand-in
// program, the headless backend, and the scripted backend that other tests use.
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>

#include "base/log_setup.hpp"
#include "platform/zenity_dialogs.hpp"
#include "tests/support/fake_env.hpp"
#include "tests/support/scripted_dialogs.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace quelt::platform;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using quelt::testing_support::env_of;

// Each argument list is compared in full, so a change in the order of the options fails here too.
TEST(ZenityArgs, TextsArePlainAndKindTitleButtonsAndParentAreSet) {
  // With no kind given the dialog is an info one, and with no parent neither --modal nor --attach
  // appears.
  EXPECT_EQ(zenity_message_args({.title = "Quelt Updates", .text = "<b>x</b> & y"}),
            (Args{"--info", "--no-markup", "--title=Quelt Updates", "--text=<b>x</b> & y"}));
  // The text is joined to its option with "=", so a message that reads "--help" cannot be taken
  // for an option of its own.
  EXPECT_EQ(zenity_message_args({.title = "T", .text = "--help", .kind = DialogKind::error}),
            (Args{"--error", "--no-markup", "--title=T", "--text=--help"}));
  // The parent window id is passed in decimal: 0x3a00007 is 60817415.
  EXPECT_EQ(
      zenity_message_args(
          {.title = "T", .text = "x", .kind = DialogKind::warning, .parent = 0x3a00007}),
      (Args{"--warning", "--no-markup", "--title=T", "--text=x", "--modal", "--attach=60817415"}));
  // A NUL byte cannot travel in an argument: it is shown as U+FFFD instead of cutting the text.
  EXPECT_EQ(zenity_message_args({.title = "T", .text = std::string("a\0b", 3)})[3],
            "--text=a\xEF\xBF\xBD"
            "b");

  EXPECT_EQ(zenity_question_args({.title = "Quelt Updates",
                                  .text = "Restart now?",
                                  .first_label = "Restart Now",
                                  .second_label = "Later"}),
            (Args{"--question", "--no-markup", "--title=Quelt Updates", "--text=Restart now?",
                  "--ok-label=Restart Now", "--cancel-label=Later"}));
  // A question stays --question whatever its kind. The kind shows as an icon name instead, and
  // without one, as in the case above, no icon is passed.
  EXPECT_EQ(zenity_question_args({.title = "T",
                                  .text = "x",
                                  .kind = DialogKind::error,
                                  .first_label = "A",
                                  .second_label = "B",
                                  .parent = 7}),
            (Args{"--question", "--no-markup", "--icon-name=dialog-error", "--title=T", "--text=x",
                  "--ok-label=A", "--cancel-label=B", "--modal", "--attach=7"}));

  // An empty title leaves the option out, so zenity shows its own.
  EXPECT_EQ(zenity_folder_args({}), (Args{"--file-selection", "--directory"}));
  EXPECT_EQ(zenity_folder_args({.title = "Pick", .parent = 9}),
            (Args{"--file-selection", "--directory", "--title=Pick", "--modal", "--attach=9"}));
}

TEST(ZenityArgs, EndingsReadAsAnswers) {
  EXPECT_EQ(zenity_question_answer(0), QuestionAnswer::first);
  EXPECT_EQ(zenity_question_answer(1), QuestionAnswer::second);
  // Any ending other than 0 or 1, including no exit status at all, must not be mistaken for one of
  // the two buttons.
  for (std::optional<int> other :
       {std::optional<int>(5), std::optional<int>(255), std::optional<int>()})
    EXPECT_EQ(zenity_question_answer(other), QuestionAnswer::closed);

  using Outcome = FolderAnswer::Outcome;
  // A folder counts as chosen when the status is 0 and the output is exactly one absolute path
  // with its line end. A missing line end may mean a path that was cut off, and "/a\n/b\n" is
  // ambiguous, so both read as closed. Status 1 is the user's cancel; with status 5 or none the
  // output is ignored even if it looks valid.
  const struct {
    std::optional<int> status;
    std::string output;
    Outcome outcome;
    std::string path;
  } rows[] = {
      {0, "/home/u/My Folder\n", Outcome::chosen, "/home/u/My Folder"},
      {0, "/\n", Outcome::chosen, "/"},
      {1, "", Outcome::cancelled, ""},
      {0, "", Outcome::closed, ""},
      {0, "\n", Outcome::closed, ""},
      {0, "/cut-off-without-line-end", Outcome::closed, ""},
      {0, "relative\n", Outcome::closed, ""},
      {0, "/a\n/b\n", Outcome::closed, ""},
      {5, "/a\n", Outcome::closed, ""},
      {std::nullopt, "/a\n", Outcome::closed, ""},
  };
  for (const auto &row : rows) {
    auto answer = zenity_folder_answer(row.status, row.output);
    EXPECT_EQ(answer.outcome, row.outcome) << row.output;
    // The path is checked for the refused rows as well: it must be empty, so no caller can pick up
    // a rejected one.
    EXPECT_EQ(answer.path, std::filesystem::path(row.path)) << row.output;
  }
}

// A stand-in for zenity: a shell script that writes its arguments, one a line, to `args`, then
// runs `body`.
class FakeZenity {
 public:
  // The arguments are written before the body runs, so a body that exits or execs still leaves the
  // record. The shell's printf repeats its format for each argument, which gives one line each,
  // and ">" empties the file first, so it holds the latest call alone. The temporary stream closes
  // at the end of its statement, before the script is made executable.
  explicit FakeZenity(const std::string &body) {
    std::ofstream(program()) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args_file().string()
                             << "'\n"
                             << body << "\n";
    ::chmod(program().c_str(), 0700);
  }
  std::string program() const { return (dir_.path() / "zenity").string(); }
  std::filesystem::path args_file() const { return dir_.path() / "args"; }
  std::string args() const {
    std::ifstream in(args_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // The directory lives as long as this object, so a FakeZenity must outlive the backend that runs
  // its script.
  quelt::testing_support::TempDir dir_{"quelt-zenity"};
};

TEST(ZenityDialogsRun, AnswersComeFromTheProgramsEnding) {
  {
    // The space in the folder name shows that the path is read as a whole line and not split into
    // words.
    FakeZenity fake("printf '/tmp/a folder\\n'; exit 0");
    ZenityDialogs dialogs(fake.program());
    auto answer = pick_folder_and_wait(dialogs, {.title = "Pick"});
    EXPECT_EQ(answer.outcome, FolderAnswer::Outcome::chosen);
    EXPECT_EQ(answer.path, "/tmp/a folder");
    EXPECT_EQ(fake.args(), "--file-selection\n--directory\n--title=Pick\n");
  }
  {
    FakeZenity fake("exit 1");
    ZenityDialogs dialogs(fake.program());
    EXPECT_EQ(
        ask_and_wait(dialogs,
                     {.title = "T", .text = "Q?", .first_label = "Yes", .second_label = "No"}),
        QuestionAnswer::second);
    EXPECT_EQ(fake.args(),
              "--question\n--no-markup\n--title=T\n--text=Q?\n--ok-label=Yes\n--cancel-label=No\n");
    // The same exit status 1 means the second button for a question but a cancel for the folder
    // picker.
    EXPECT_EQ(pick_folder_and_wait(dialogs, {}).outcome, FolderAnswer::Outcome::cancelled);
  }
  {
    // Declared before the backend, the script is destroyed after it. This matters for
    // show_message, whose program may still be running when the block ends.
    FakeZenity fake("exit 0");
    ZenityDialogs dialogs(fake.program());
    EXPECT_EQ(ask_and_wait(dialogs, {.title = "T", .text = "Q?"}), QuestionAnswer::first);
    dialogs.show_message({.title = "T", .text = "shown", .kind = DialogKind::error});
  }  // the message's thread is waited for when the backend goes
  // A program that cannot be started answers as closed, and says so in the log.
  quelt::log::LogCapture capture;
  // The capture is already in place here, so it sees what the failed starts below write to the
  // log.
  ZenityDialogs missing("/nonexistent/zenity");
  EXPECT_EQ(ask_and_wait(missing, {.title = "T", .text = "Q?"}), QuestionAnswer::closed);
  EXPECT_EQ(pick_folder_and_wait(missing, {}).outcome, FolderAnswer::Outcome::closed);
  EXPECT_NE(capture.text().find("showing a dialog failed"), std::string::npos);
}

TEST(ZenityDialogsRun, OpenDialogsEndAtTheTimeLimitAndWithTheirOwner) {
  // exec replaces the shell with sleep, so ending the started process ends the sleep too and
  // leaves no child behind.
  FakeZenity fake("exec sleep 60");
  {
    ZenityDialogs dialogs(fake.program(), 300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask_and_wait(dialogs, {.title = "T", .text = "Q?"}), QuestionAnswer::closed);
    // The bound of 30 s is far above the limit of 300 ms, to allow for a slow machine, yet well
    // below the 60 s of the sleep, so waiting for the program to end by itself would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  // The promise stands outside the block because the callback holds it by reference and may run as
  // late as the backend's destructor.
  std::promise<FolderAnswer> answered;
  auto future = answered.get_future();
  const auto start = std::chrono::steady_clock::now();
  {
    ZenityDialogs dialogs(fake.program());
    dialogs.pick_folder({}, [&](FolderAnswer a) { answered.set_value(a); });
  }  // the picker is closed and answered before the backend is gone
  // A wait of 0 s merely looks: the answer must already be there. The assertion also keeps get()
  // below from blocking on an answer that never came.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(future.get().outcome, FolderAnswer::Outcome::closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(HeadlessDialogs, WithoutADisplayMessagesAreLoggedAndTheRestCloses) {
  // One non-empty display variable is enough for a desktop, and an empty one counts as unset.
  // QUELT_DESKTOP_HEADLESS set to "1" overrides a display, while "0" does not.
  const struct {
    std::map<std::string, std::string> env;
    bool headless;
  } rows[] = {
      {{}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true},
      {{{"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"DISPLAY", ":0"}, {"QUELT_DESKTOP_HEADLESS", "1"}}, true},
      {{{"DISPLAY", ":0"}, {"QUELT_DESKTOP_HEADLESS", "0"}}, false},
  };
  for (const auto &row : rows) EXPECT_EQ(desktop_is_headless(env_of(row.env)), row.headless);

  quelt::log::LogCapture capture;
  // DISPLAY is set here, so it is the switch alone that selects the headless backend.
  auto dialogs = desktop_dialogs(env_of({{"QUELT_DESKTOP_HEADLESS", "1"}, {"DISPLAY", ":0"}}));
  dialogs->show_message({.title = "Quelt Updates", .text = "Quelt is up to date."});
  // Without a display a question must still be answered, or the caller would wait for ever. Closed
  // is the answer that picks neither button.
  EXPECT_EQ(ask_and_wait(*dialogs, {.title = "T", .text = "Restart?"}), QuestionAnswer::closed);
  EXPECT_EQ(pick_folder_and_wait(*dialogs, {}).outcome, FolderAnswer::Outcome::closed);
  // The log line joins title and text with a colon.
  EXPECT_NE(capture.text().find("Quelt Updates: Quelt is up to date."), std::string::npos)
      << capture.text();
}

TEST(ScriptedDialogs, AnswersInOrderRecordsWhatWasAskedAndClosesWhenEmpty) {
  quelt::testing_support::ScriptedDialogs dialogs;
  dialogs.queue(QuestionAnswer::first);
  dialogs.queue(FolderAnswer{FolderAnswer::Outcome::chosen, "/x"});
  EXPECT_EQ(ask_and_wait(dialogs, {.title = "T", .text = "Q1"}), QuestionAnswer::first);
  EXPECT_EQ(pick_folder_and_wait(dialogs, {}).path, "/x");
  // The single queued question answer was used up by Q1, so this one falls back to closed and does
  // not block or fail.
  EXPECT_EQ(ask_and_wait(dialogs, {.title = "T", .text = "Q2"}), QuestionAnswer::closed);
  dialogs.show_message({.title = "T", .text = "M"});
  auto asked = dialogs.asked();
  // Questions, folder picks and messages share one record in call order: Q1, the folder, Q2, M.
  // The size is asserted first because the lines below index into it.
  ASSERT_EQ(asked.size(), 4u);
  // std::get throws when the entry holds another kind of dialog, so this checks the type as well
  // as the text.
  EXPECT_EQ(std::get<QuestionDialog>(asked[2]).text, "Q2");
  EXPECT_EQ(std::get<MessageDialog>(asked[3]).text, "M");
}

}  // namespace
