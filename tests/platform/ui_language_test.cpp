// Language tags, the locale environment, and the process-wide choice with its file.
#include "platform/ui_language.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "base/log_setup.hpp"
#include "tests/support/fake_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quelt::platform;

// Only the part before "-" or "_" counts, in either case: NB_no is read as nb and gives 5, which
// nn and no share. The part must match whole, so deu and d give 0, the index of English and of
// unknown languages.
TEST(UiLanguageTag, ReadsTheLanguagePart) {
  const std::pair<const char *, UiLanguage> rows[] = {
      {"de-AT", 1}, {"NB_no", 5}, {"nn", 5}, {"no-NO", 5}, {"pt-BR", 0}, {"deu", 0},
      {"", 0},      {"-de", 0},   {"en", 0}, {"ES", 2},    {"fr_CA", 3}, {"it", 4},
      {"nl-BE", 6}, {"pl", 7},    {"d", 0},  {"dé", 0},    {"xx", 0},    {"De_DE-x", 1},
  };
  for (const auto &[tag, index] : rows) EXPECT_EQ(parse_language_tag(tag), index) << tag;
}

TEST(UiLanguageTag, SystemLanguageFromLocaleVariables) {
  using Vars = std::map<std::string, std::string>;
  // LANGUAGE outranks LC_ALL, then LC_MESSAGES, then LANG, and an empty value passes the turn on.
  // From LANGUAGE the first entry of the colon list is taken, so nl:de gives nl, while ":" has an
  // empty first entry and falls through to LANG. Anything from "." or "@" onward is cut off.
  const std::pair<Vars, std::optional<std::string>> rows[] = {
      {{}, std::nullopt},
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
      {{{"LANG", "fr_FR.UTF-8@euro"}}, "fr_FR"},
      {{{"LANG", "nb_NO@modifier"}}, "nb_NO"},
      {{{"LC_MESSAGES", "pl_PL.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "pl_PL"},
      {{{"LC_ALL", "it_IT"}, {"LC_MESSAGES", "pl_PL"}}, "it_IT"},
      {{{"LANGUAGE", "nl:de"}, {"LC_ALL", "it_IT"}}, "nl"},
      {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "es_ES.UTF-8"}}, "es_ES"},
      {{{"LANGUAGE", ":"}, {"LANG", "es_ES"}}, "es_ES"},
      {{{"LANG", "C"}}, "C"},
  };
  for (const auto &[env, want] : rows) {
    EXPECT_EQ(system_language_tag(quelt::testing_support::env_of(env)), want)
        << (want ? *want : "none");
  }
  EXPECT_EQ(system_ui_language(std::nullopt), 0);
  EXPECT_EQ(system_ui_language("C"), 0);
  // Norwegian Nynorsk as the system language shows texts in Bokmål.
  EXPECT_EQ(effective_ui_language(kLanguageNotChosen, "nn_NO"), 5);
  // An explicit choice wins over the system language: 3 stays 3 even though nn_NO alone would give
  // 5.
  EXPECT_EQ(effective_ui_language(3, "nn_NO"), 3);
}

// Needs a process in which no earlier test has made a process-wide choice; the first assertion
// guards that.
TEST(UiLanguageTag, ProcessWideTextsFollowTheLocaleUntilChosen) {
  // The process-wide state starts with no choice; its texts follow the locale, read anew at
  // each use.
  ASSERT_EQ(current_ui_language(), kLanguageNotChosen);
  // The position in the table is the language index, so reordering the entries changes which text
  // is shown: Beenden at 1, Avslutt at 5.
  const std::array<std::string_view, 8> table = {"Quit", "Beenden", "Salir",   "Quitter",
                                                 "Esci", "Avslutt", "Stoppen", "Zakończ"};
  const char *saved = std::getenv("LANGUAGE");
  // Copied into a string because setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  // LANGUAGE is the variable of highest rank, so the machine's own locale settings cannot affect
  // the result.
  setenv("LANGUAGE", "de_AT.UTF-8:en", 1);
  EXPECT_EQ(localized(table), "Beenden");
  setenv("LANGUAGE", "nn_NO", 1);
  EXPECT_EQ(localized(table), "Avslutt");
  // An unset variable is put back as unset, not as empty. The checks above are EXPECTs, so a
  // failed one still reaches this point.
  if (previous)
    setenv("LANGUAGE", previous->c_str(), 1);
  else
    unsetenv("LANGUAGE");
}

TEST(UiLanguageFile, ReadsTrimmedTags) {
  // No value means no choice was stored, while 0 is a choice of English, which an unknown tag such
  // as xx also gives. Invalid UTF-8 discards the whole text, even after a good fr. The no-break
  // space is a literal of its own because a hex escape would otherwise swallow the d and e as
  // further digits.
  const std::pair<std::string, std::optional<UiLanguage>> rows[] = {
      {"fr", 3},
      {"  fr \n", 3},
      {"\xc2\xa0"
       "de\r\n",
       1},
      {"xx", 0},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"fr\xff", std::nullopt},
      {"nb-NO", 5},
  };
  for (const auto &[text, want] : rows) EXPECT_EQ(read_language_file_text(text), want) << text;
}

// Works on its own state objects, so the process-wide choice stays untouched. The system language
// is de, index 1, unless a test changes system_.
class UiLanguageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quelt-ui-language-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Neither level exists yet, so saving has to create the parent folders as well.
    folder_ = root_ / "app-data" / "nested";
  }
  void TearDown() override {
    // Gives the owner full rights back first, since removal fails in a folder that cannot be
    // written.
    fs::permissions(root_, fs::perms::owner_all);
    fs::remove_all(root_);
  }
  // Tells a missing file (no value) from an empty one (an empty string), which the tests use to
  // see whether a write took place.
  std::optional<std::string> file_text() const {
    std::ifstream in(folder_ / kUiLanguageFileName, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write_file(const std::string &text) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / kUiLanguageFileName, std::ios::binary) << text;
  }

  fs::path root_, folder_;
  // Declared before state_, so it is already constructed if the state asks for the system language
  // early. The lambda reads it at each call, so a later change takes effect.
  std::optional<std::string> system_ = "de_DE";
  UiLanguageState state_{[this] { return system_; }};
};

TEST_F(UiLanguageStateTest, FirstChoiceOfTheSystemLanguageWritesButChangesNothing) {
  EXPECT_EQ(state_.current(), kLanguageNotChosen);
  EXPECT_EQ(state_.effective(), 1);
  // set() reports whether the language shown changes, not whether it wrote. German is already
  // shown through the system, so the result is false, yet the file is written.
  EXPECT_FALSE(state_.set(folder_, 1));
  EXPECT_EQ(file_text(), "de");
  EXPECT_EQ(state_.current(), 1);
  EXPECT_TRUE(state_.set(folder_, 3));
  EXPECT_EQ(file_text(), "fr");
  EXPECT_EQ(state_.effective(), 3);
}

TEST_F(UiLanguageStateTest, FirstChoiceOfAnotherLanguageChangesIt) {
  system_.reset();  // no system language: English
  EXPECT_TRUE(state_.set(folder_, 7));
  EXPECT_EQ(file_text(), "pl");
  system_ = "en";
  UiLanguageState other{[this] { return system_; }};
  // The system's "en" already gives 0, so choosing 0 changes nothing shown.
  EXPECT_FALSE(other.set(folder_, 0));
}

TEST_F(UiLanguageStateTest, SameLanguageTwiceWritesOnce) {
  EXPECT_TRUE(state_.set(folder_, 2));
  // Removing the file makes a second write visible: it would bring the file back.
  fs::remove(folder_ / kUiLanguageFileName);
  EXPECT_FALSE(state_.set(folder_, 2));
  EXPECT_EQ(file_text(), std::nullopt);
}

TEST_F(UiLanguageStateTest, FailedSaveIsLoggedAndRetriedOnTheSameChoice) {
  // A file where the folder should be makes creating the folder fail.
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "in the way";
  std::string log_text;
  {
    quelt::log::LogCapture capture;
    // True although the save fails: the language goes from the system's 1 to 4 in memory
    // regardless.
    EXPECT_TRUE(state_.set(folder_, 4));
    log_text = capture.text();
  }
  EXPECT_EQ(state_.current(), 4);  // in force for this run
  EXPECT_NE(log_text.find("WARN  quelt_desktop_lib::locale] saving the UI language failed: "),
            std::string::npos)
      << log_text;

  // Clears the way so that the folder can be created; the state still has to remember that its
  // choice is unsaved.
  fs::remove(folder_);
  EXPECT_FALSE(state_.set(folder_, 4));  // nothing shown changes ...
  EXPECT_EQ(file_text(), "it");          // ... but the save is made now
  fs::remove(folder_ / kUiLanguageFileName);
  EXPECT_FALSE(state_.set(folder_, 4));  // saved once: no more writes
  EXPECT_EQ(file_text(), std::nullopt);
}

TEST_F(UiLanguageStateTest, LoadReadsTheFile) {
  const std::pair<std::string, UiLanguage> rows[] = {
      {" fr \n", 3},
      {"xx", 0},
      {"", kLanguageNotChosen},
      {"  \n", kLanguageNotChosen},
      {"nn", 5},
      {"\xfe\xff", kLanguageNotChosen},
  };
  for (const auto &[text, want] : rows) {
    write_file(text);
    // A new state for each row, so that a row expecting no choice cannot pass or fail through an
    // earlier load. The system language de must not leak into current().
    UiLanguageState state{[] { return std::optional<std::string>("de"); }};
    state.load(folder_);
    EXPECT_EQ(state.current(), want) << text;
  }
  fs::remove(folder_ / kUiLanguageFileName);
  // A missing file is no error and leaves the state without a choice.
  state_.load(folder_);
  EXPECT_EQ(state_.current(), kLanguageNotChosen);

  // A loaded choice is saved already: choosing it again does not write.
  write_file(" fr ");
  state_.load(folder_);
  EXPECT_FALSE(state_.set(folder_, 3));
  // The blanks around the tag prove that nothing was written, as a save would have left a bare
  // "fr".
  EXPECT_EQ(file_text(), " fr ");
}

TEST_F(UiLanguageStateTest, ConcurrentChoicesLeaveFileAndMemoryAgreeing) {
  // Eight threads each choose a different language, and any of them may come last. If memory and
  // file were updated without a common lock, a round could end with 3 in memory and "pl" in the
  // file.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (UiLanguage index = 0; index < 8; ++index)
      threads.emplace_back([this, index] { (void)state_.set(folder_, index); });
    for (auto &t : threads) t.join();
    // Read after the joins, when no thread can still be writing.
    EXPECT_EQ(file_text(), std::string(ui_language_code(state_.current())));
  }
}

}  // namespace
