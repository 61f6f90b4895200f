// The web-bundle manifest "quelt-web-bundle.json", its detached signature file
// "quelt-web-bundle.json.sig", their strict readers, the manifest rules and the Ed25519 check.
// Everything here is a pure function of its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quelt::web_bundle {

inline constexpr std::string_view kBundleFormat = "wextaldb.quelt.web";
inline constexpr std::uint64_t kMaxBuildNumber = 9007199254740992ull;  // 2^53

struct ArchiveInfo {
  std::string path;
  std::string hash;  // "sha256-" + 64 lower-case hex digits
  std::uint64_t size = 0;
};

struct Manifest {
  std::string format;
  std::uint64_t formatVersion = 0;
  std::optional<std::string> channel;
  std::string version;
  std::uint64_t buildNumber = 0;
  std::uint64_t minShellVersion = 0;
  std::string entry;
  std::optional<ArchiveInfo> archive;
};

struct SignatureFile {
  std::string alg;
  std::string signature;
};

using VerifyingKey = std::array<std::uint8_t, 32>;

// Reader only (no rules): errors are the reader's message with its position.
Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes);
Result<SignatureFile> parse_signature_file(std::string_view text);

// Reads and checks a manifest. Reader errors: "manifest: <message> at line <l> column <c>".
// Rule failures: "manifest is invalid: " and every failed rule's message, joined by ", ".
Result<Manifest> validate_manifest(std::span<const std::uint8_t> bytes, bool require_archive);

// Non-empty, no leading '/', no backslash, every '/'-separated piece non-empty and not "." or "..".
bool is_plain_relative_path(std::string_view path);

// Decodes each key text as strict padded Base64 (base64_decode); keeps, in order, those that decode
// to exactly 32 bytes.
std::vector<VerifyingKey> decode_base64_keys(std::span<const std::string> texts);

// True when the signature file is well formed and its Ed25519 signature over the manifest bytes,
// exactly as received, verifies under at least one key. Verification is strict: S below the
// group order, neither R nor the key of small order, the key a canonical point.
bool verify_manifest_signature(std::span<const std::uint8_t> manifest_bytes,
                               std::string_view signature_text, std::span<const VerifyingKey> keys);

}  // namespace quelt::web_bundle
