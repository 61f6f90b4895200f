// The exchange folder commands through the dispatcher with the dialog plug-in's folder picker:
// a chosen folder is registered and described, a cancelled picker answers null and a picker
// that ends without the user answers "channel closed"; the registry file follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <variant>

#include "tests/app/core/app_fixture.hpp"
#include "tests/support/scripted_dialogs.hpp"

namespace quelt::app::testing {
namespace {

using json = nlohmann::ordered_json;
using platform::FolderAnswer;

// Joins status and JSON text into one string, so a single comparison checks both. An unhandled
// command or a missing answer gives "no answer", which equals none of the values expected below.
std::string answer_of(AppFixture &f, const std::string &command, const json &args) {
  auto out = f.call(command, args);
  if (!out.handled || !out.answer) return "no answer";
  return (out.answer->ok ? "ok " : "err ") + out.answer->json;
}

TEST(ExchangePickCommand, RegistersWhatTheDesktopPickerAnswers) {
  auto dialogs = std::make_shared<testing_support::ScriptedDialogs>();
  AppFixture f(true, dialogs);
  // canonical needs an existing path, so it resolves the temporary folder before "Chosen" is
  // created in it.
  const auto chosen = std::filesystem::canonical(f.dir.path()) / "Chosen";
  std::filesystem::create_directories(chosen);
  // Two answers serve three picks: the third finds the queue used up and gets the "channel closed"
  // error.
  dialogs->queue(FolderAnswer{FolderAnswer::Outcome::chosen, chosen});
  dialogs->queue(FolderAnswer{FolderAnswer::Outcome::cancelled, {}});

  const json me = {{"identityId", "me"}};
  // ordered_json dumps keys in insertion order, and the comparison is on text, so name, path,
  // available must stay in this order.
  const std::string info = nlohmann::ordered_json{
      {"name", "Chosen"},
      {"path", chosen.string()},
      {"available", true}}.dump();
  EXPECT_EQ(answer_of(f, "exchange_pick", me), "ok " + info);
  EXPECT_EQ(answer_of(f, "exchange_pick", me), "ok null");
  EXPECT_EQ(answer_of(f, "exchange_pick", me), "err \"channel closed\"");
  // The cancelled and the failed pick left the first registration in place.
  EXPECT_EQ(answer_of(f, "exchange_get", me), "ok " + info);
  EXPECT_EQ(answer_of(f, "exchange_list", me), "ok []");
  EXPECT_EQ(answer_of(f, "exchange_pick", {{"identityId", "a\tb"}}), "err \"invalid identity id\"");

  auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 3u) << "no picker for a bad id";
  for (const auto &dialog : asked) {
    // Stops the test here, because std::get would throw on another dialog type.
    ASSERT_TRUE(std::holds_alternative<platform::FolderPickerDialog>(dialog));
    EXPECT_EQ(std::get<platform::FolderPickerDialog>(dialog).title, "");
  }
  // Read before exchange_forget, while the entry for "me" is still registered.
  std::ifstream file(f.dir.path() / "exchange-folders.json");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n  \"me\": " + json(chosen.string()).dump() + "\n}");

  EXPECT_EQ(answer_of(f, "exchange_forget", me), "ok null");
  EXPECT_EQ(answer_of(f, "exchange_get", me), "ok null");
}

}  // namespace
}  // namespace quelt::app::testing
