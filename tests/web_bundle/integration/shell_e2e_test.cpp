// The shell itself, headless, against a local HTTPS update server: it starts on the shipped
// build and logs the boot, installs a newer signed build and runs it at the next start, skips a
// build that never reports after two starts (watchdog delay shortened), and writes nothing for a
// tampered signature.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/app/e2e/shell_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/web_bundle/integration/update_server.hpp"
#include "web_bundle/boot_state.hpp"

namespace quelt::web_bundle {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::UpdateServer;
using testing::write_text;

constexpr const char *kIdentifier = "com.wextaldb.quelt.desktop";

// The shell appends to its log while the test reads it; a read that fails part-way (seen rarely
// on a busy machine) is tried again instead of ending the test.
std::string read_growing_text(const std::filesystem::path &path) {
  for (int attempt = 1;; ++attempt) {
    try {
      return read_text(path);
    } catch (const std::ios_base::failure &) {
      if (attempt == 5) throw;
      std::this_thread::sleep_for(20ms);
    }
  }
}

// One quelt-desktop process with its own data folders; the log file outlives the process.
class ShellProcess {
 public:
  ShellProcess(const TempDir &dir, const UpdateServer &server,
               std::string program = QUELT_DESKTOP_PROGRAM)
      : dir_(dir), server_(server), program_(std::move(program)) {}
  ~ShellProcess() { stop(); }

  void start() {
    log_offset_ = read_growing_text(log_path()).size();
    process_.start(program_, {{"APPDATA", (dir_ / "roaming").string()},
                              {"LOCALAPPDATA", (dir_ / "local").string()},
                              {"QUELT_DESKTOP_HEADLESS", "1"},
                              {"QUELT_LOG", "info"},
                              {"QUELT_WEB_UPDATE_MANIFEST_URL", server_.manifest_url()},
                              {"QUELT_WEB_UPDATE_KEYS", server_.public_key()},
                              {"QUELT_WEB_UPDATE_CA_FILE", server_.ca_file()},
                              // Short enough for the silent build's two starts, long enough
                              // that a build which does report is never taken for a silent
                              // one while a busy machine starts the page.
                              {"QUELT_WEB_WATCHDOG_MS", "8000"}});
  }

  void stop() { process_.stop(); }

  // The log of this run so far.
  std::string log() const {
    std::string all = read_growing_text(log_path());
    return all.size() > log_offset_ ? all.substr(log_offset_) : std::string();
  }
  // Waits until the log of this run holds every text, in this order.
  bool wait_for(std::initializer_list<std::string_view> texts, std::chrono::seconds limit = 60s) {
    auto all_in_order = [&] {
      std::string text = log();
      std::size_t pos = 0;
      for (auto t : texts) {
        pos = text.find(t, pos);
        if (pos == std::string::npos) return false;
        pos += t.size();
      }
      return true;
    };
    return testing_support::eventually(all_in_order, limit, 100ms);
  }

 private:
  std::filesystem::path log_path() const {
    return dir_ / "local" / kIdentifier / "logs/quelt-desktop.log";
  }

  const TempDir &dir_;
  const UpdateServer &server_;
  std::string program_;
  app::e2e::ShellProcess process_;
  std::size_t log_offset_ = 0;
};

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QUELT_TEST_BUILD
    GTEST_SKIP()
        << "needs a build configured with QUELT_TEST_BUILD (update settings from the environment)";
#endif
    if (!server_.ok()) GTEST_FAIL() << "could not set up the test CA, signing key or HTTPS server";
  }

  std::filesystem::path state_path() const {
    return dir_ / "roaming" / kIdentifier / "quelt-state.json";
  }
  std::filesystem::path builds() const {
    return dir_ / "local" / kIdentifier / "quelt-web/builds";
  }
  BootState state() const {
    return read_boot_state(state_path()).state;
  }
  // The shell logs a boot or a removal just before it writes it (the boot state is flushed to
  // disk, which a busy machine can take seconds over): waits until the files show it, at most
  // 30 s, so that the test never stops the shell in the middle of that write. False when the
  // files never showed it; the checks after the stop then tell whether the stop undid it.
  static bool let_settle(const std::function<bool()> &done) {
    return testing_support::eventually(done, 30s, 50ms);
  }
  // Lets the next boot-complete run its update pass at once.
  void forget_last_check() {
    BootState s = state();
    s.lastCheckAt = 0;
    ASSERT_TRUE(write_boot_state(state_path(), s).ok());
  }

  UpdateServer server_;
  TempDir dir_;
};

TEST_F(ShellEndToEnd, ShippedThenDownloadedThenSilentBuildSkipped) {
  ASSERT_TRUE(server_.publish(2, "0.2.0"));
  ShellProcess shell(dir_, server_);

  // First start: the shipped build boots; its boot-complete runs the update pass.
  shell.start();
  ASSERT_TRUE(shell.wait_for(
      {"serving Quelt: Bundled build 1 (0.1.0-shipped)", "Quelt booted web build 1 (Bundled)",
       "web updates: downloading build 2", "web update installed: build 2 (0.2.0)"}))
      << shell.log();
  shell.stop();
  EXPECT_TRUE(std::filesystem::exists(builds() / "2/.quelt-verified.json"));
  EXPECT_EQ(state().lastGoodBuild, 1u);

  // Second start: the downloaded build runs and boots; build 3, which never reports, arrives.
  ASSERT_TRUE(server_.publish(3, "0.3.0", [](const std::filesystem::path &src) {
    const std::string report = "window.dispatchEvent(new Event(\"wextaldb-quelt:boot-complete\"));";
    std::string js = read_text(src / "app.js");
    js.erase(js.find(report), report.size());
    write_text(src / "app.js", js);
  }));
  forget_last_check();
  shell.start();
  ASSERT_TRUE(shell.wait_for({"serving Quelt: Downloaded build 2 (0.2.0)",
                              "Quelt booted web build 2 (Downloaded)",
                              "web update installed: build 3 (0.3.0)"}))
      << shell.log();
  shell.stop();
  EXPECT_EQ(state().minWebBuild, 2u);

  // Third start: build 3 stays silent twice; the watchdog relaunches and build 2 takes over.
  shell.start();
  ASSERT_TRUE(shell.wait_for({"serving Quelt: Downloaded build 3 (0.3.0)",
                              "web build 3 did not report boot-complete, restarting",
                              "relaunching Quelt: Downloaded build 3 (0.3.0)",
                              "web build 3 did not report boot-complete, restarting",
                              "web builds skipped after failed starts: [3]",
                              "relaunching Quelt: Downloaded build 2 (0.2.0)",
                              "Quelt booted web build 2 (Downloaded)", "removing web build 3"}))
      << shell.log();
  EXPECT_TRUE(let_settle([&] {
    return !std::filesystem::exists(builds() / "3") && state().lastGoodBuild == 2;
  })) << "build 3 not removed or the boot of build 2 not recorded while the shell ran\n"
      << shell.log();
  shell.stop();
  BootState after = state();
  EXPECT_EQ(after.failedBuilds, std::vector<std::uint64_t>{3});
  EXPECT_EQ(after.lastGoodBuild, 2u);
  EXPECT_FALSE(std::filesystem::exists(builds() / "3"));
}

TEST_F(ShellEndToEnd, AnnouncedUpdateIsTakenThroughRelaunch) {
  // A copy of the program whose shipped build accepts the shell's update prompt at once, as a
  // user clicking its reload button would.
  const auto install = dir_ / "install";
  std::filesystem::create_directories(install);
  std::filesystem::copy_file(QUELT_DESKTOP_PROGRAM, install / "quelt-desktop");
  std::filesystem::copy(QUELT_SHIPPED_WEB_DIR, install / "quelt",
                        std::filesystem::copy_options::recursive);
  write_text(install / "quelt/app.js",
             read_text(install / "quelt/app.js") +
                 "\nnew MutationObserver(() => {\n"
                 "  const reload = document.querySelector(\"#quelt-desktop-update button\");\n"
                 "  if (reload) reload.click();\n"
                 "}).observe(document.documentElement, { childList: true, subtree: true });\n");
  ASSERT_TRUE(server_.publish(2, "0.2.0"));

  ShellProcess shell(dir_, server_, (install / "quelt-desktop").string());
  shell.start();
  ASSERT_TRUE(shell.wait_for(
      {"serving Quelt: Bundled build 1 (0.1.0-shipped)", "Quelt booted web build 1 (Bundled)",
       "web update installed: build 2 (0.2.0)", "relaunching Quelt: Downloaded build 2 (0.2.0)",
       "Quelt booted web build 2 (Downloaded)"}))
      << shell.log();
  EXPECT_TRUE(let_settle([&] { return state().lastGoodBuild == 2 && state().minWebBuild == 2; }))
      << "the boot of build 2 was not recorded while the shell ran\n"
      << shell.log();
  shell.stop();
  EXPECT_EQ(state().lastGoodBuild, 2u) << shell.log();
  EXPECT_EQ(state().minWebBuild, 2u);
}

TEST_F(ShellEndToEnd, TamperedSignatureWritesNothing) {
  ASSERT_TRUE(server_.publish(2, "0.2.0"));
  auto manifest = server_.site() / "stable/quelt-web-bundle.json";
  std::string text = read_text(manifest);
  text.replace(text.find("\"buildNumber\": 2"), 16, "\"buildNumber\": 9");
  write_text(manifest, text);

  ShellProcess shell(dir_, server_);
  shell.start();
  ASSERT_TRUE(shell.wait_for({"Quelt booted web build 1 (Bundled)",
                              "web update check failed: web bundle signature is invalid"}))
      << shell.log();
  shell.stop();
  EXPECT_FALSE(std::filesystem::exists(builds()));
  EXPECT_EQ(state().lastCheckAt, 0.0);
  EXPECT_EQ(state().lastGoodBuild, 1u);
}

}  // namespace
}  // namespace quelt::web_bundle
