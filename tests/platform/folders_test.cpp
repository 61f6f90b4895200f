/*
 * Checks how folder paths are derived from environment variables and how the private temporary
 * folder is created and guarded. The path rules run on made-up environments, so the real one has
 * no say in the result. The on-disk rules run in a fixture that makes a fresh root under /tmp,
 * hands it over as TMPDIR and deletes it afterwards. The last test instead looks at the real
 * folder of the running program.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/fake_env.hpp"

namespace fs = std::filesystem;
using namespace quelt::platform;

namespace {

using quelt::testing_support::env_of;

using Resolver = quelt::Result<fs::path> (*)(const Env &);

TEST(Folders, ResolvedFromTheEnvironment) {
  struct Case {
    const char *what;
    Resolver resolve;
    std::map<std::string, std::string> env;
    const char *expected;  // nullptr: an error
  } cases[] = {
      {"app data from APPDATA",
       app_data_dir,
       {{"APPDATA", "/r"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
       "/r/com.wextaldb.quelt.desktop"},
      {"app data from XDG_CONFIG_HOME",
       app_data_dir,
       {{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
       "/x/com.wextaldb.quelt.desktop"},
      {"app data default", app_data_dir, {{"HOME", "/h"}}, "/h/.config/com.wextaldb.quelt.desktop"},
      {"relative XDG value is ignored",
       app_data_dir,
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/h"}},
       "/h/.config/com.wextaldb.quelt.desktop"},
      {"empty APPDATA is ignored",
       app_data_dir,
       {{"APPDATA", ""}, {"HOME", "/h"}},
       "/h/.config/com.wextaldb.quelt.desktop"},
      {"app data without any folder", app_data_dir, {}, nullptr},
      {"local data from LOCALAPPDATA",
       app_local_data_dir,
       {{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/d"}},
       "/l/com.wextaldb.quelt.desktop"},
      {"local data from XDG_DATA_HOME",
       app_local_data_dir,
       {{"XDG_DATA_HOME", "/d"}},
       "/d/com.wextaldb.quelt.desktop"},
      {"local data default",
       app_local_data_dir,
       {{"HOME", "/h"}},
       "/h/.local/share/com.wextaldb.quelt.desktop"},
      {"local data without any folder", app_local_data_dir, {{"HOME", "relative"}}, nullptr},
      {"downloads from XDG_DOWNLOAD_DIR",
       downloads_dir,
       {{"XDG_DOWNLOAD_DIR", "/dl"}, {"HOME", "/h"}},
       "/dl"},
      {"downloads default", downloads_dir, {{"HOME", "/h"}}, "/h/Downloads"},
      {"downloads without home", downloads_dir, {}, nullptr},
      {"profile from USERPROFILE", profile_dir, {{"USERPROFILE", "/p"}, {"HOME", "/h"}}, "/p"},
      {"profile from HOME", profile_dir, {{"HOME", "/h"}}, "/h"},
      {"profile unknown", profile_dir, {}, nullptr},
  };
  // A relative path counts as unset: HOME=relative yields an error for local data, just as an
  // empty environment does for the other resolvers.
  for (const auto &c : cases) {
    auto r = c.resolve(env_of(c.env));
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(r->string(), c.expected) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      // HOME is the last fallback of the four resolvers, so the error has to name it.
      EXPECT_NE(r.error().find("HOME"), std::string::npos) << c.what << ": " << r.error();
    }
  }
}

// XDG_RUNTIME_DIR is used as it stands, while TMPDIR and /tmp get a subfolder named after the user
// id: /t with id 5 gives /t/quelt-5.
TEST(Folders, TemporaryFolderPath) {
  EXPECT_EQ(
      temp_dir_path(env_of({{"XDG_RUNTIME_DIR", "/run/user/5"}, {"TMPDIR", "/t"}}), 5)->string(),
      "/run/user/5");
  EXPECT_EQ(temp_dir_path(env_of({{"TMPDIR", "/t"}}), 5)->string(), "/t/quelt-5");
  EXPECT_EQ(temp_dir_path(env_of({}), 1000)->string(), "/tmp/quelt-1000");
}

class PrivateDir : public ::testing::Test {
 protected:
  fs::path root;
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quelt-folders-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  static unsigned mode_of(const fs::path &p) {
    // Zeroed first, so a failed lstat reads as mode 0 and cannot pass for 0700. lstat also reports
    // a link itself, not its target.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(PrivateDir, CreatedOrTightenedToMode0700) {
  auto r = temp_dir(env_of({{"TMPDIR", root.string()}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, root / ("quelt-" + std::to_string(::getuid())));
  EXPECT_EQ(mode_of(*r), 0700u);

  ::chmod(r->c_str(), 0777);
  // The folder exists by now, so this call takes the path that repairs a mode instead of creating
  // the folder.
  ASSERT_TRUE(temp_dir(env_of({{"TMPDIR", root.string()}})).ok());
  EXPECT_EQ(mode_of(*r), 0700u) << "a folder of ours with a wider mode is made private";
}

TEST_F(PrivateDir, RefusesALinkOrSomeoneElsesFolder) {
  fs::path elsewhere = root / "elsewhere";
  fs::create_directory(elsewhere);
  // The link sits at exactly the path that temp_dir derives from this TMPDIR, so the call has to
  // meet it.
  fs::path link = root / ("quelt-" + std::to_string(::getuid()));
  fs::create_directory_symlink(elsewhere, link);
  EXPECT_FALSE(temp_dir(env_of({{"TMPDIR", root.string()}})).ok());

  fs::path mine = root / "mine";
  // Asking for an owner of uid + 1 makes this process's own folder count as a stranger's, with no
  // need for root rights to change ownership.
  auto other = ensure_private_dir(mine, ::getuid() + 1);
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().find("belongs to another user"), std::string::npos);
}

TEST(Folders, ExecutableFolderIsWhereThisTestLives) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  // Depends on the test program's file name; renaming the build target means changing it here too.
  EXPECT_TRUE(fs::exists(*dir / "quelt_platform_tests"));
}

}  // namespace
