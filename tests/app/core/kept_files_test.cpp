// Every small file the shell keeps, read and written through the one reader and writer, against
// what another process can leave at its name: a FIFO, a socket, a link to a FIFO, and a link at
// the temporary file's name. Reads never wait, take the file's error path (its `.bad` copy where
// the file has one), and nothing is written through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "agent/settings.hpp"
#include "base/file_io.hpp"
#include "base/log_file.hpp"
#include "files/exchange_folders.hpp"
#include "platform/instance_lock.hpp"
#include "platform/ui_language.hpp"
#include "shell_update/update_channel.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "web_bundle/state_keeper.hpp"
#include "web_bundle/web_build.hpp"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing_support::Special;

std::string text_of(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t planted_kind(Special kind) {
  switch (kind) {
    case Special::fifo:
      return S_IFIFO;
    case Special::socket:
      return S_IFSOCK;
    case Special::link_to_fifo:
      return S_IFLNK;
  }
  return 0;
}

// The folders of one shell: app data, local data (downloaded builds) and the shipped build.
struct Folders {
  testing_support::TempDir dir{"kept"};
  fs::path app_data = dir / "app-data";
  fs::path local = dir / "local";
  fs::path shipped = dir / "shipped";
  std::shared_ptr<web_bundle::Ota> ota = web_bundle::new_ota(app_data, local, shipped, {});
  Folders() {
    fs::create_directories(app_data);
    fs::create_directories(shipped);
    std::ofstream(shipped / "index.html") << "<p>shipped</p>";
  }
};

struct KeptFile {
  const char *name;
  std::function<fs::path(const Folders &)> path;
  // The shell's own read of the file; checks that the error path was taken. `kind` is what was
  // planted at the file's name.
  std::function<void(const Folders &, mode_t kind)> read_refused;
  // The shell's own save of the file (absent: the shell never rewrites it); checks the result.
  std::function<void(const Folders &)> save;
};

// Where the file's `.bad` rule applies, the planted file (the link itself, not its target) is
// moved there and the name is free.
void expect_kept_as_bad(const fs::path &file, mode_t kind) {
  fs::path bad = file;
  bad += ".bad";
  EXPECT_EQ(testing_support::kind_at(file), 0u) << file;
  EXPECT_EQ(testing_support::kind_at(bad), kind) << bad;
}

// Untouched where the file has no `.bad` rule.
void expect_left_alone(const fs::path &file, mode_t kind) {
  EXPECT_EQ(testing_support::kind_at(file), kind) << file;
}

const KeptFile kKeptFiles[] = {
    {"agent-access.json", [](auto &f) { return f.app_data / agent::kSettingsFileName; },
     [](auto &f, mode_t kind) {
       agent::AgentSettings settings = agent::load_agent_settings(f.app_data);
       EXPECT_TRUE(settings.allowed.empty());
       EXPECT_FALSE(settings.record_payloads);
       expect_kept_as_bad(f.app_data / agent::kSettingsFileName, kind);
     },
     [](auto &f) {
       agent::AgentSettings settings;
       settings.record_payloads = true;
       ASSERT_TRUE(agent::save_agent_settings(f.app_data, settings).ok());
       EXPECT_TRUE(agent::load_agent_settings(f.app_data).record_payloads);
     }},
    {"quelt-state.json", [](auto &f) { return f.ota->statePath; },
     [](auto &f, mode_t kind) {
       EXPECT_EQ(web_bundle::load_kept_state(*f.ota), web_bundle::BootState{});
       expect_kept_as_bad(f.ota->statePath, kind);
     },
     [](auto &f) {
       web_bundle::BootState state;
       state.minWebBuild = 2;
       ASSERT_TRUE(web_bundle::save_kept_state(*f.ota, state).ok());
       EXPECT_EQ(web_bundle::load_kept_state(*f.ota), state);
     }},
    {"exchange-folders.json", [](auto &f) { return f.app_data / files::kRegistryFileName; },
     [](auto &f, mode_t kind) {
       auto registry = files::load_exchange_folders(f.app_data);
       EXPECT_FALSE(registry->lookup("id"));
       // The unreadable file is kept as `.bad` by the first save.
       expect_left_alone(f.app_data / files::kRegistryFileName, kind);
       ASSERT_TRUE(registry->save("id", f.local).ok());
       EXPECT_EQ(testing_support::kind_at(f.app_data / "exchange-folders.json.bad"), kind);
       EXPECT_EQ(testing_support::kind_at(f.app_data / files::kRegistryFileName),
                 static_cast<mode_t>(S_IFREG));
       EXPECT_EQ(files::load_exchange_folders(f.app_data)->lookup("id"), f.local);
     },
     [](auto &f) {
       ASSERT_TRUE(files::load_exchange_folders(f.app_data)->save("id", f.local).ok());
       EXPECT_EQ(files::load_exchange_folders(f.app_data)->lookup("id"), f.local);
     }},
    {"ui-language", [](auto &f) { return f.app_data / platform::kUiLanguageFileName; },
     [](auto &f, mode_t kind) {
       platform::UiLanguageState state([] { return std::optional<std::string>("de"); });
       state.load(f.app_data);
       EXPECT_EQ(state.current(), platform::kLanguageNotChosen);
       expect_left_alone(f.app_data / platform::kUiLanguageFileName, kind);
     },
     [](auto &f) {
       platform::UiLanguageState state([] { return std::optional<std::string>(); });
       state.set(f.app_data, 3);
       platform::UiLanguageState again([] { return std::optional<std::string>(); });
       again.load(f.app_data);
       EXPECT_EQ(again.current(), 3);
     }},
    {"quelt-desktop.json",
     [](auto &f) { return f.app_data / shell_update::kDesktopSettingsFileName; },
     [](auto &f, mode_t kind) {
       EXPECT_EQ(shell_update::read_update_channel(f.app_data),
                 shell_update::kDefaultUpdateChannel);
       expect_left_alone(f.app_data / shell_update::kDesktopSettingsFileName, kind);
     },
     nullptr},
    {".quelt-verified.json",
     [](auto &f) { return f.ota->webDir / "builds" / "7" / web_bundle::kVerifiedManifestName; },
     [](auto &f, mode_t kind) {
       std::ofstream(f.ota->webDir / "builds" / "7" / "index.html") << "<p>7</p>";
       EXPECT_TRUE(web_bundle::installed_web_builds(*f.ota).empty());
       expect_left_alone(f.ota->webDir / "builds" / "7" / web_bundle::kVerifiedManifestName, kind);
     },
     nullptr},
    {"quelt-web-bundle.json (shipped)", [](auto &f) { return f.shipped / "quelt-web-bundle.json"; },
     [](auto &f, mode_t kind) {
       auto shipped = web_bundle::bundled_web_build(*f.ota);
       ASSERT_TRUE(shipped);
       EXPECT_EQ(shipped->version, "bundled");
       expect_left_alone(f.shipped / "quelt-web-bundle.json", kind);
     },
     nullptr},
    {"quelt-desktop.lock", [](auto &f) { return f.local / "quelt-desktop.lock"; },
     [](auto &f, mode_t kind) {
       auto lock = platform::lock_data_folder(f.local);
       ASSERT_FALSE(lock.ok());
       EXPECT_NE(lock.error().find("not a regular file"), std::string::npos) << lock.error();
       expect_left_alone(f.local / "quelt-desktop.lock", kind);
     },
     nullptr},
    {"quelt-desktop.log", [](auto &f) { return f.app_data / "logs" / log::kLogFileName; },
     [](auto &f, mode_t kind) {
       EXPECT_FALSE(log::open_log_file(f.app_data / "logs"));
       expect_left_alone(f.app_data / "logs" / log::kLogFileName, kind);
     },
     nullptr},
};

TEST(KeptFiles, ASpecialFileAtTheNameIsRefusedWithoutWaiting) {
  for (const auto &file : kKeptFiles) {
    for (Special kind : testing_support::kAllSpecials) {
      const std::string what =
          std::string(file.name) + " as " + testing_support::special_name(kind);
      SCOPED_TRACE(what);
      Folders folders;
      const auto fifos = testing_support::plant_special(kind, file.path(folders));
      testing_support::expect_no_wait([&] { file.read_refused(folders, planted_kind(kind)); },
                                      fifos, what);
      // A link's FIFO is neither moved nor replaced.
      if (kind == Special::link_to_fifo) {
        EXPECT_EQ(testing_support::kind_at(fifos.at(0)), static_cast<mode_t>(S_IFIFO));
      }
    }
  }
}

TEST(KeptFiles, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  for (const auto &file : kKeptFiles) {
    if (!file.save) continue;
    SCOPED_TRACE(file.name);
    Folders folders;
    const fs::path path = file.path(folders);
    const fs::path target = folders.dir / "someone-elses-file";
    std::ofstream(target) << "not yours";
    fs::create_directories(path.parent_path());
    fs::create_symlink(target, replacement_path(path));
    file.save(folders);
    EXPECT_EQ(text_of(target), "not yours");
    EXPECT_EQ(testing_support::kind_at(path), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(testing_support::kind_at(replacement_path(path)), 0u);
  }
}

}  // namespace
}  // namespace quelt
