// The updater of the program against a local HTTPS server with a test key: a newer release is
// found, downloaded and verified; tampered artifacts or signatures install nothing; and an
// installation replaces a scratch program folder and starts the new program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/child_process.hpp"
#include "shell_update/program_archive.hpp"
#include "shell_update/release_updater.hpp"
#include "shell_update/update_check.hpp"
#include "shell_update/update_install.hpp"
#include "tests/shell_update/integration/release_site.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace quelt::shell_update {
namespace {

using testing::folder_listing;
using testing::make_tar_gz;
using testing::program_entries;
using testing::ReleaseSite;
using testing_support::TempDir;

std::string read_text(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts a program without waiting for it, as the shell starts the updated one.
bool start(const std::filesystem::path &program) {
  return platform::run_program(
             {.argv = {program.string()}, .time_limit = {}, .end_at_time_limit = false})
      .ok();
}

// A scratch installation of version 0.1.29 whose updater talks to the site.
struct Installation {
  TempDir dir{"installation"};
  std::filesystem::path folder = dir / "Quelt";
  std::filesystem::path started = dir / "started";
  std::string listing_a;
  std::shared_ptr<ReleaseUpdater> updater;
  UpdateHost host;

  explicit Installation(ReleaseSite &site) {
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(unpack_program_archive(make_tar_gz(program_entries("0.1.29")), folder).ok());
    listing_a = folder_listing(folder);
    UpdaterSettings settings;
    settings.pubkey = site.signer.public_key();
    settings.ca_file = site.server.ca_file();
    settings.program_folder = folder;
    settings.current_version = "0.1.29";
    // The shell would end here; the new program is started at once instead.
    settings.restart = [](const std::filesystem::path &program) { EXPECT_TRUE(start(program)); };
    updater = std::make_shared<ReleaseUpdater>(
        settings, web_bundle::make_curl_fetcher({.ca_file = site.server.ca_file()}));
    host.state = std::make_shared<ShellUpdates>();
    host.updater = updater;
    host.version = "0.1.29";
    host.release_base = site.base();
    host.app_data_dir = [this]() -> Result<std::filesystem::path> { return dir.path(); };
    host.portable = [] { return false; };
  }

  bool wait_for_start(const std::string &version) {
    return testing_support::eventually([&] { return read_text(started) == version + "\n"; },
                                       std::chrono::seconds(30), std::chrono::milliseconds(50));
  }
};

class ReleaseRoad : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site.ok()) << "the local HTTPS server did not start"; }
  ReleaseSite site;
};

TEST_F(ReleaseRoad, NewerReleaseIsDownloadedVerifiedInstalledAndStarted) {
  Installation install(site);
  ::setenv("QUELT_TEST_STARTED", install.started.c_str(), 1);
  Bytes packed = site.publish("0.2.0");
  auto outcome = check_and_download_shell_update(install.host);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(std::get<Ready>(*outcome).version, "0.2.0");
  EXPECT_EQ((*install.host.state->ready.lock())->artifact, packed);

  ASSERT_TRUE(install_ready_shell_update(install.host).ok());
  TempDir expected("expected");
  ASSERT_TRUE(unpack_program_archive(packed, expected.path()).ok());
  EXPECT_EQ(folder_listing(install.folder), folder_listing(expected.path()));
  EXPECT_TRUE(install.wait_for_start("0.2.0")) << "B reports its version";
  ::unsetenv("QUELT_TEST_STARTED");

  // The same version again is not newer.
  install.host.version = "0.2.0";
  install.host.state->last_check.lock()->reset();
  auto again = check_and_download_shell_update(install.host);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<UpToDate>(*again));
}

TEST_F(ReleaseRoad, TamperedArtifactOrSignatureInstallsNothing) {
  Installation install(site);
  Bytes packed = site.publish("0.2.0");
  Bytes tampered = packed;
  tampered[tampered.size() / 2] ^= 0x01;
  site.replace_artifact("0.2.0", tampered);
  auto outcome = check_and_download_shell_update(install.host);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "signature verification failed");

  site.publish("0.2.0", "beta", packed, site.signer.sign(std::string_view("other bytes")));
  outcome = check_and_download_shell_update(install.host);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "signature verification failed");

  testing::MinisignSigner stranger;
  site.publish("0.2.0", "beta", packed, stranger.sign(packed));
  outcome = check_and_download_shell_update(install.host);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "invalid signature: made with another key");
  EXPECT_FALSE(*install.host.state->ready.lock());

  // Bytes that changed after the download are refused by the installation's own check.
  *install.host.state->ready.lock() =
      ReadyUpdate{Release{.version = "0.2.0", .signature = site.signer.sign(packed)}, tampered};
  EXPECT_EQ(install_ready_shell_update(install.host).error(), "signature verification failed");
  EXPECT_EQ(folder_listing(install.folder), install.listing_a);
  EXPECT_TRUE(*install.host.state->ready.lock()) << "kept for another attempt";
}

// The program unpacked into a folder that also holds the user's files: a newer release is only
// reported (with the downloads page), never installed, and every file stays.
TEST_F(ReleaseRoad, AProgramAmongTheUsersFilesOnlyReportsTheRelease) {
  Installation install(site);
  std::ofstream(install.folder / "thesis.odt") << "chapter 1";
  std::filesystem::create_directory(install.folder / "photos");
  std::ofstream(install.folder / "photos" / "beach.jpg") << "jpeg";
  const std::string before = folder_listing(install.folder);
  site.publish("0.2.0");

  auto outcome = check_and_download_shell_update(install.host);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(std::get<Available>(*outcome).version, "0.2.0");
  EXPECT_FALSE(*install.host.state->ready.lock()) << "nothing is downloaded for installation";
  EXPECT_EQ((*install.host.state->available.lock()), "0.2.0");

  // Even a release that reaches the installation some other way leaves the folder alone.
  Bytes packed = make_tar_gz(program_entries("0.2.0"));
  *install.host.state->ready.lock() =
      ReadyUpdate{Release{.version = "0.2.0", .signature = site.signer.sign(packed)}, packed};
  Status installed = install_ready_shell_update(install.host);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(),
            "the program folder " + install.folder.string() +
                " cannot be replaced: it holds other files or cannot be changed");
  EXPECT_EQ(folder_listing(install.folder), before);
  EXPECT_EQ(folder_listing(install.folder / "photos"), "beach.jpg=jpeg\n");
}

// A genuinely signed older release announced under a newer version is refused at the download,
// and again at the installation, and the program stays as it was.
TEST_F(ReleaseRoad, AnOlderSignedReleaseAnnouncedAsNewerIsRefused) {
  Installation install(site);
  Bytes older = make_tar_gz(program_entries("0.1.0"));
  site.publish("0.2.0", "beta", older);
  auto outcome = check_and_download_shell_update(install.host);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the update archive holds version 0.1.0, not the announced 0.2.0");
  EXPECT_FALSE(*install.host.state->ready.lock());

  *install.host.state->ready.lock() =
      ReadyUpdate{Release{.version = "0.2.0", .signature = site.signer.sign(older)}, older};
  EXPECT_EQ(install_ready_shell_update(install.host).error(),
            "the update archive holds version 0.1.0, not the announced 0.2.0");
  EXPECT_EQ(folder_listing(install.folder), install.listing_a);

  // A signed archive without a version is refused too.
  auto unversioned = program_entries("0.2.0");
  std::erase_if(unversioned, [](const auto &e) { return e.name == "./.quelt-version"; });
  site.publish("0.2.0", "beta", make_tar_gz(unversioned));
  outcome = check_and_download_shell_update(install.host);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the update archive carries no version");
}

TEST_F(ReleaseRoad, ServerAnswersAndHalfWayFailure) {
  Installation install(site);
  auto outcome = check_and_download_shell_update(install.host);
  EXPECT_EQ(outcome.error(), "Could not fetch a valid release JSON from the remote");

  site.publish("0.2.0");
  site.remove("desktop/artifacts/quelt-0.2.0.tar.gz");
  outcome = check_and_download_shell_update(install.host);
  EXPECT_EQ(outcome.error(), "`Download request failed with status: 404 Not Found`");

  // A signed archive whose content is incomplete: the installation stops before the swap and
  // the old program folder still runs.
  auto incomplete = program_entries("0.2.0");
  incomplete.erase(incomplete.begin() + 2);  // no quelt-mcp
  site.publish("0.2.0", "beta", make_tar_gz(incomplete));
  outcome = check_and_download_shell_update(install.host);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(install_ready_shell_update(install.host).error(),
            "the update holds no program quelt-mcp");
  EXPECT_EQ(folder_listing(install.folder), install.listing_a);
  ::setenv("QUELT_TEST_STARTED", install.started.c_str(), 1);
  EXPECT_TRUE(start(install.folder / "quelt-desktop"));
  EXPECT_TRUE(install.wait_for_start("0.1.29")) << "A still runs";
  ::unsetenv("QUELT_TEST_STARTED");

  // An endpoint that is not https is refused before any request.
  install.host.release_base = "http://localhost:1/desktop";
  outcome = check_and_download_shell_update(install.host);
  EXPECT_EQ(outcome.error(),
            "the update endpoint must use https: http://localhost:1/desktop/beta/latest.json");
}

}  // namespace
}  // namespace quelt::shell_update
