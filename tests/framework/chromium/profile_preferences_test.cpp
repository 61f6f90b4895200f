#include "framework/chromium/profile_preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.hpp"

namespace quelt::framework::chromium {
namespace {

std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The preferences the browser reads at start say "no translation" whatever stood there before;
// what else the profile holds is kept, and a file that is not an object is left alone.
TEST(ProfilePreferences, TranslationIsOffAndTheRestKept) {
  struct Case {
    const char *what;
    const char *before;  // null: no file
    bool ok;
    const char *after;  // expected text; null: unchanged
  } cases[] = {
      {"new profile", nullptr, true, R"({"translate":{"enabled":false}})"},
      {"other members kept in order", R"({"b":1,"translate":{"x":"y","enabled":true},"a":[2]})",
       true, R"({"b":1,"translate":{"x":"y","enabled":false},"a":[2]})"},
      {"already off", R"({ "translate": { "enabled": false } })", true, nullptr},
      {"translate not an object", R"({"translate":3})", true, R"({"translate":{"enabled":false}})"},
      {"not an object", R"([1,2])", false, nullptr},
      {"not JSON", R"({"translate":)", false, nullptr},
  };
  for (const auto &c : cases) {
    testing_support::TempDir dir("profile-preferences");
    const auto file = dir / "Default" / "Preferences";
    if (c.before) {
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << c.before;
    }
    Status done = turn_translation_off(dir.path());
    EXPECT_EQ(done.ok(), c.ok) << c.what;
    if (c.after) {
      EXPECT_EQ(read_text(file), c.after) << c.what;
    } else if (c.before) {
      EXPECT_EQ(read_text(file), c.before) << c.what;
    }
  }
}

// A FIFO in the place of the preferences neither holds the start nor is written through.
TEST(ProfilePreferences, ASpecialFileIsRefusedWithoutWaiting) {
  testing_support::TempDir dir("profile-preferences-fifo");
  const auto file = dir / "Default" / "Preferences";
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  Status done = turn_translation_off(dir.path());
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("FIFO"), std::string::npos) << done.error();
  EXPECT_TRUE(std::filesystem::is_fifo(file));
}

}  // namespace
}  // namespace quelt::framework::chromium
