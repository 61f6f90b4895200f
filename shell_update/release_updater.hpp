// The program's updater plug-in: release documents and artifacts from the update server over
// HTTPS (bounded in size and time), minisign verification against the public key of the
// application's updater settings before any byte is handed over and again before installing,
// and installation by replacing the program folder, after which the shell ends and the new
// program starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/plugins.hpp"
#include "shell_update/update_host.hpp"
#include "shell_update/updater.hpp"
#include "web_bundle/web_fetch.hpp"

namespace quelt::shell_update {

inline constexpr std::size_t kReleaseDocumentLimit = 1 << 20;
inline constexpr std::size_t kArtifactLimit = std::size_t{512} << 20;
inline constexpr std::chrono::seconds kReleaseDocumentDeadline{120};
inline constexpr std::chrono::seconds kArtifactDeadline{1800};

inline constexpr const char *kReleaseDocumentFailed =
    "Could not fetch a valid release JSON from the remote";

struct UpdaterSettings {
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::vector<std::string> endpoints;  // default release-document addresses
  std::string ca_file;                 // PEM roots; empty: the system's
  std::filesystem::path program_folder;
  // The running shell's version: an archive must carry a newer one to be taken.
  std::string current_version;
  // Ends the shell and starts `program` once the shell has let go of everything.
  std::function<void(const std::filesystem::path &program)> restart;
};

// The settings of the application's updater plug-in entry ({"pubkey", "endpoints", ...}). A
// build configured for tests (QUELT_TEST_BUILD) takes QUELT_SHELL_UPDATE_PUBKEY and
// QUELT_SHELL_UPDATE_CA_FILE from the environment when they are set.
UpdaterSettings updater_settings(const nlohmann::json &plugin_settings);

// The shell-release base address and the downloads site of the program (kShellReleaseBase,
// kDownloadsSite); a build configured for tests takes QUELT_SHELL_RELEASE_BASE and
// QUELT_DOWNLOADS_SITE from the environment when they are set.
std::string shell_release_base();
std::string downloads_site();

class ReleaseUpdater final : public framework::UpdaterPlugin, public Updater {
 public:
  ReleaseUpdater(UpdaterSettings settings, std::shared_ptr<web_bundle::WebFetcher> fetcher);

  Result<std::optional<Release>> check(const std::string &endpoint,
                                       std::string_view current_version) override;
  Result<Bytes> download(const Release &release) override;
  bool can_install() const override;
  Status install(const Release &release, ByteView artifact) override;

  const UpdaterSettings &settings() const { return settings_; }

 private:
  Status verify(const Release &release, ByteView artifact) const;

  UpdaterSettings settings_;
  std::shared_ptr<web_bundle::WebFetcher> fetcher_;
};

// "404 Not Found": the status with its reason phrase (the number alone for an unknown one).
std::string status_text(long status);

}  // namespace quelt::shell_update
