// A release as the release document on the update server describes it, in the updater's
// published format:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the
//    minisign signature file>"}, ...}}
// Only the entry of this platform is read; other platforms' entries are not looked at.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "manifest/semantic_version.hpp"

namespace quelt::shell_update {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Release {
  std::string version;  // as the document writes it, without a leading "v"
  std::string notes;
  std::string pub_date;
  std::string url;        // of the signed artifact (https only)
  std::string signature;  // Base64 of the minisign signature file
};

// Reads the document's text. Fails with "invalid release document: <reason>" for a text that
// is not such an object, a version that is not a semantic version, no entry for this platform,
// or an artifact address that is not https.
Result<Release> read_release_document(std::string_view text);

// Whether `release` is newer than `current` in semantic-version order (a text that does not
// read as a version is never newer).
bool is_newer(const Release &release, std::string_view current);

}  // namespace quelt::shell_update
