/*
 * Carries an update from the release document to the replaced program folder. check() fetches the
 * document and returns a Release only when it is newer; download() fetches that release's artifact
 * and hands it over once its signature and carried version hold; install() verifies the bytes
 * again, swaps the folder and asks for the restart. The updater keeps no release or artifact
 * between these calls, so the caller passes them from one step to the next.
 */
#include "shell_update/release_updater.hpp"

#include "base/log.hpp"
#include "base/test_setting.hpp"
#include "shell_update/minisign.hpp"
#include "shell_update/program_archive.hpp"
#include "shell_update/program_folder.hpp"
#include "shell_update/shell_updates.hpp"

namespace quelt::shell_update {

namespace {

// GET into memory with a size limit; the response status goes to `status`.
Status fetch(web_bundle::WebFetcher &fetcher, const std::string &url, std::size_t limit,
             std::chrono::seconds deadline, Bytes &body, long &status) {
  web_bundle::FetchRequest request{url, {"Cache-Control: no-cache"}, deadline, &status};
  return fetcher.get(request, [&](std::span<const std::uint8_t> chunk) -> Status {
    // The sum is checked before the chunk is added, so `body` never grows past `limit`; a response
    // of exactly `limit` bytes is accepted. After a failure `body` may hold part of the response.
    if (body.size() + chunk.size() > limit) return make_error(url + ": response too large");
    body.insert(body.end(), chunk.begin(), chunk.end());
    return {};
  });
}

// Zero is the value callers start with, so it means that no status was recorded and the fetch's
// own error has to tell what happened. Anything else outside 200 to 299 fails, 304 included.
bool failed_status(long status) {
  return status != 0 && (status < 200 || status > 299);
}

}  // namespace

std::string status_text(long status) {
  static const std::pair<long, const char *> reasons[] = {
      {400, "Bad Request"},         {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},           {408, "Request Timeout"},       {410, "Gone"},
      {429, "Too Many Requests"},   {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  for (const auto &[code, reason] : reasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status);
}

// Members that are missing or of the wrong type are skipped without an error. The program folder,
// running version and restart call stay empty here; until a folder is filled in, can_install() is
// false and install() fails.
UpdaterSettings updater_settings(const nlohmann::json &plugin_settings) {
  UpdaterSettings settings;
  std::string pubkey;
  if (plugin_settings.is_object()) {
    auto key = plugin_settings.find("pubkey");
    if (key != plugin_settings.end() && key->is_string()) pubkey = key->get<std::string>();
    auto endpoints = plugin_settings.find("endpoints");
    if (endpoints != plugin_settings.end() && endpoints->is_array())
      for (const auto &e : *endpoints)
        if (e.is_string()) settings.endpoints.push_back(e.get<std::string>());
  }
  settings.pubkey = test_build_setting("QUELT_SHELL_UPDATE_PUBKEY", pubkey);
  settings.ca_file = test_build_setting("QUELT_SHELL_UPDATE_CA_FILE", "");
  return settings;
}

std::string shell_release_base() {
  return test_build_setting("QUELT_SHELL_RELEASE_BASE", kShellReleaseBase);
}

std::string downloads_site() {
  return test_build_setting("QUELT_DOWNLOADS_SITE", kDownloadsSite);
}

ReleaseUpdater::ReleaseUpdater(UpdaterSettings settings,
                               std::shared_ptr<web_bundle::WebFetcher> fetcher)
    : settings_(std::move(settings)), fetcher_(std::move(fetcher)) {}

Result<std::optional<Release>> ReleaseUpdater::check(const std::string &endpoint,
                                                     std::string_view current_version) {
  if (!endpoint.starts_with("https://"))
    return make_error("the update endpoint must use https: " + endpoint);
  Bytes body;
  long status = 0;
  Status got =
      fetch(*fetcher_, endpoint, kReleaseDocumentLimit, kReleaseDocumentDeadline, body, status);
  // Looked at before `got`, so a 404 gives this fixed text whatever the fetch itself returned.
  // With no status recorded, the error in `got` is passed on by the next line.
  if (failed_status(status)) return make_error(kReleaseDocumentFailed);
  QUELT_CHECK(std::move(got));
  QUELT_TRY(release, read_release_document(as_text(body)));
  // An empty optional means success with nothing newer, as distinct from an error.
  if (!is_newer(release, current_version)) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

// The key is read anew at each call, so an unreadable key shows up as a failed download or
// install, not at construction.
Status ReleaseUpdater::verify(const Release &release, ByteView artifact) const {
  QUELT_TRY(key, read_minisign_key(settings_.pubkey));
  return verify_minisign(key, release.signature, artifact);
}

Result<Bytes> ReleaseUpdater::download(const Release &release) {
  if (!release.url.starts_with("https://"))
    return make_error("the update address must use https: " + release.url);
  Bytes body;
  long status = 0;
  Status got = fetch(*fetcher_, release.url, kArtifactLimit, kArtifactDeadline, body, status);
  if (failed_status(status))
    return make_error("`Download request failed with status: " + status_text(status) + "`");
  QUELT_CHECK(std::move(got));
  // Comes before the archive is opened for its version, so that only bytes with a valid signature
  // are unpacked.
  QUELT_CHECK(verify(release, body));
  // The signature covers the archive but not the release document, so the version the archive
  // carries is what decides: an older signed release announced as a newer one is refused.
  QUELT_TRY(carried, read_archive_version(body));
  // With 0.1.0 running, an archive carrying 0.2.0 but announced as 0.3.0 is refused, although it
  // is newer.
  QUELT_CHECK(check_archive_version(carried, release.version, settings_.current_version));
  return body;
}

bool ReleaseUpdater::can_install() const {
  return !settings_.program_folder.empty() && program_folder_replaceable(settings_.program_folder);
}

Status ReleaseUpdater::install(const Release &release, ByteView artifact) {
  // The bytes come from the caller and need not be those download() returned.
  QUELT_CHECK(verify(release, artifact));
  if (settings_.program_folder.empty()) return make_error("the program folder is not known");
  if (Status replaced = replace_program_folder(settings_.program_folder, artifact, release.version,
                                               settings_.current_version);
      !replaced.ok())
    return replaced;
  QLOG_INFO(kLogTarget, "shell {} installed in {}; restarting", release.version,
            settings_.program_folder.string());
  // Reached only after the swap, so this path names the new program. Without a restart call the
  // installation still succeeds and the running shell goes on.
  if (settings_.restart) settings_.restart(settings_.program_folder / kShellProgram);
  return {};
}

}  // namespace quelt::shell_update
