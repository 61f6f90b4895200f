/*
 * Takes a build from its manifest to a finished folder under builds. Each downloaded chunk goes
 * through the archive writer, which limits, hashes and stores it; only when size and digest both
 * match the manifest is the archive unpacked inside staging. The manifest's bytes are then stored
 * among the unpacked files, and a single rename publishes the folder. The order is essential:
 * unpacking must not see unproven bytes, and nothing may be added to the folder after the rename.
 */
#include "web_bundle/bundle_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "web_bundle/bundle_archive.hpp"

namespace quelt::web_bundle {

namespace {
constexpr const char *kTarget = "quelt_desktop_lib::ota";

// The archive file being written: size limit, SHA-256 and the file itself.
class ArchiveWriter {
 public:
  // Takes over `fd`, which must be open for writing; finish or the destructor closes it.
  ArchiveWriter(int fd, std::uint64_t expected) : fd_(fd), expected_(expected) {
    crypto_hash_sha256_init(&hash_);
  }
  ~ArchiveWriter() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The limit is tested before hashing and writing. With 100 bytes expected and 90 taken, a chunk
  // of 20 makes 110 and none of it reaches the file.
  Status take(std::span<const std::uint8_t> chunk) {
    total_ += chunk.size();
    if (total_ > expected_)
      return make_error("web bundle archive is larger than the signed manifest says");
    crypto_hash_sha256_update(&hash_, chunk.data(), chunk.size());
    const std::uint8_t *p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return make_error(os_error_text(errno));
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }

  Status finish() {
    if (::fsync(fd_) != 0) return make_error(os_error_text(errno));
    int fd = fd_;
    // Cleared before close, so that the destructor does not close the same number again, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0) return make_error(os_error_text(errno));
    return {};
  }

  std::uint64_t total() const { return total_; }
  // Finalizing uses up the hash state: call this once, after the last take.
  std::string digest_text() {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash_, digest);
    return "sha256-" + hex_string(digest);
  }

 private:
  int fd_;
  std::uint64_t expected_;
  std::uint64_t total_ = 0;
  crypto_hash_sha256_state hash_;
};

}  // namespace

// The high half of a byte comes first: 0xA5 gives digits 10 and 5, "a5".
std::string hex_string(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Result<WebBuild> install_web_bundle(const std::filesystem::path &staging,
                                    const std::string &manifest_url, const Manifest &manifest,
                                    std::span<const std::uint8_t> manifest_bytes, const Ota &ota,
                                    WebFetcher &fetcher) {
  if (sodium_init() < 0) return make_error("cannot initialise libsodium");
  // The caller must pass a manifest whose `archive` is set.
  const ArchiveInfo &archive = *manifest.archive;
  QUELT_TRY(url, sibling_url(manifest_url, archive.path));
  QLOG_INFO(kTarget, "web updates: downloading build {} ({} bytes)", manifest.buildNumber,
            archive.size);

  const auto zip_path = staging / "bundle.zip";
  int fd = ::open(zip_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return make_error(os_error_text(errno));
  ArchiveWriter writer(fd, archive.size);
  QUELT_CHECK(fetcher.get(FetchRequest{url, {}, kArchiveFetchDeadline},
                          [&](std::span<const std::uint8_t> chunk) { return writer.take(chunk); }));
  // Too many bytes already failed in take; this catches a download that ended early.
  if (writer.total() != archive.size) return make_error("web bundle archive has the wrong size");
  QUELT_CHECK(writer.finish());
  if (writer.digest_text() != archive.hash)
    return make_error("web bundle archive hash does not match the signed manifest");

  const auto files = staging / "files";
  QUELT_CHECK(unpack_bundle(zip_path, files));
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link does not pass as a regular file. An error
  // gives another file type and ends in the same message.
  if (!std::filesystem::is_regular_file(
          std::filesystem::symlink_status(files / manifest.entry, ec)))
    return make_error(fmt::format("web bundle is missing {}", manifest.entry));
  const auto verified = files / kVerifiedManifestName;
  // The archive may hold an entry of this name; it is removed so that the stored manifest is
  // exactly `manifest_bytes`.
  std::filesystem::remove_all(verified, ec);
  QUELT_CHECK(write_new_file_synced(verified, manifest_bytes.data(), manifest_bytes.size()));

  const auto builds = ota.webDir / "builds";
  std::filesystem::create_directories(builds, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  const auto dest = builds / fmt::format("{}", manifest.buildNumber);
  // A folder cannot be renamed onto one that has contents, so an earlier copy of this build goes
  // first. If it cannot be removed, the rename reports the failure. Staging must be on the same
  // file system as webDir, because rename cannot cross between them.
  std::filesystem::remove_all(dest, ec);
  std::filesystem::rename(files, dest, ec);
  if (ec) return make_error(os_error_text(ec.value()));
  return WebBuild{manifest.version,         dest, manifest.entry, manifest.buildNumber,
                  manifest.minShellVersion, true};
}

}  // namespace quelt::web_bundle
