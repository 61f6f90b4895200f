// An installed shell update ends the running shell; the new program starts only after the event
// loop and the browser have ended.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/run.hpp"
#include "framework/fake/fake_backend.hpp"
#include "shell_update/program_archive.hpp"
#include "shell_update/updater.hpp"
#include "tests/shell_update/archive_fixture.hpp"
#include "tests/shell_update/minisign_signer.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_build.hpp"

namespace quelt::app {
namespace {

// A file that does not exist yet reads as an empty string, so polling can begin before the new
// program has written anything.
std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(UpdateRestart, TEST_BUILD_ONLY(TheNewProgramStartsAfterTheShellHasEnded)) {
  testing_support::TempDir dir("restart");
  const auto folder = dir / "Quelt", started = dir / "started";
  std::filesystem::create_directory(folder);
  // Version 0.1.29 is unpacked first, so the install replaces a program that is already in place.
  ASSERT_TRUE(
      shell_update::unpack_program_archive(
          shell_update::testing::make_tar_gz(shell_update::testing::program_entries("0.1.29")),
          folder)
          .ok());
  // The signer's own public key goes into the environment before run(), so the updater can check
  // the signature made below against it.
  shell_update::testing::MinisignSigner signer;
  ::setenv("QUELT_SHELL_UPDATE_PUBKEY", signer.public_key().c_str(), 1);
  ::setenv("QUELT_TEST_STARTED", started.c_str(), 1);
  const Bytes artifact =
      shell_update::testing::make_tar_gz(shell_update::testing::program_entries("0.2.0"));
  const shell_update::Release release{.version = "0.2.0", .signature = signer.sign(artifact)};

  bool installed = false;
  int code = run(std::make_shared<framework::fake::FakeBackend>(),
                 {.setup = [&](framework::Application &app) -> Status {
                    // The cast gives null for an updater of another type; setup then fails with an
                    // error instead of calling install through a null pointer.
                    auto updater = std::dynamic_pointer_cast<shell_update::Updater>(app.updater());
                    if (!updater) return make_error("no updater");
                    Status done = updater->install(release, artifact);
                    installed = done.ok();
                    EXPECT_TRUE(done.ok()) << done.error();
                    EXPECT_FALSE(std::filesystem::exists(started)) << "not before the shell ended";
                    // Setup returns success without calling app.exit(), so run() comes back
                    // because the install has ended the shell.
                    return Status();
                  },
                  .program_folder = folder});
  EXPECT_TRUE(installed);
  EXPECT_EQ(code, 0);
  // The new program is a process of its own and may still be starting when run() returns, hence
  // the polling for up to 30 seconds.
  EXPECT_TRUE(testing_support::eventually([&] { return read_text(started) == "0.2.0\n"; },
                                          std::chrono::seconds(30)))
      << "the new program reports its version";
  ::unsetenv("QUELT_SHELL_UPDATE_PUBKEY");
  ::unsetenv("QUELT_TEST_STARTED");
}

}  // namespace
}  // namespace quelt::app
