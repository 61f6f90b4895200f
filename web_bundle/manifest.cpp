/*
 * Turns manifest and signature text into typed records, checks the manifest's rules and tests a
 * detached signature against a list of keys. The field tables drive the shared record reader, so a
 * missing required member fails there, before a rule is looked at; validate_manifest then gathers
 * the broken rules into one message. verify_manifest_signature works on the raw bytes and does not
 * parse the manifest, so neither check implies the other: a caller that needs both has to run
 * both, on the same bytes. Nothing is kept between calls.
 */
#include "web_bundle/manifest.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "base/bytes.hpp"
#include "base/json_record.hpp"
#include "web_bundle/record_numbers.hpp"

namespace quelt::web_bundle {

namespace {

Result<ArchiveInfo> read_archive(const json_io::JsonView &v) {
  static constexpr json_io::Field<ArchiveInfo> fields[] = {
      json_io::required<&ArchiveInfo::path, json_io::read_text>("path"),
      json_io::required<&ArchiveInfo::hash, json_io::read_text>("hash"),
      json_io::required<&ArchiveInfo::size, read_record_u64>("size")};
  ArchiveInfo a;
  QUELT_CHECK(json_io::read_record(v, "ArchiveInfo", fields, a));
  return a;
}

// `channel` and `archive` may be absent or null; in the array form they are passed over only
// at its end.
Result<Manifest> read_manifest(const json_io::JsonView &v) {
  // The order of the entries matters as well as their names, because the array form has no names
  // to match by.
  static constexpr json_io::Field<Manifest> fields[] = {
      json_io::required<&Manifest::format, json_io::read_text>("format"),
      json_io::required<&Manifest::formatVersion, read_record_u64>("formatVersion"),
      json_io::defaulted<&Manifest::channel, json_io::read_nullable<json_io::read_text>>("channel"),
      json_io::required<&Manifest::version, json_io::read_text>("version"),
      json_io::required<&Manifest::buildNumber, read_record_u64>("buildNumber"),
      json_io::required<&Manifest::minShellVersion, read_record_u64>("minShellVersion"),
      json_io::required<&Manifest::entry, json_io::read_text>("entry"),
      json_io::defaulted<&Manifest::archive, json_io::read_nullable<read_archive>>("archive")};
  Manifest m;
  QUELT_CHECK(json_io::read_record(v, "Manifest", fields, m));
  return m;
}

Result<SignatureFile> read_signature_file(const json_io::JsonView &v) {
  static constexpr json_io::Field<SignatureFile> fields[] = {
      json_io::required<&SignatureFile::alg, json_io::read_text>("alg"),
      json_io::required<&SignatureFile::signature, json_io::read_text>("signature")};
  SignatureFile f;
  QUELT_CHECK(json_io::read_record(v, "SignatureFile", fields, f));
  return f;
}

// 71 is the 7 characters of "sha256-" plus two hex digits for each of the 32 hash bytes.
// Upper-case digits are refused, so a hash has a single spelling.
bool is_sha256_text(std::string_view hash) {
  if (hash.size() != 71 || hash.substr(0, 7) != "sha256-") return false;
  for (char c : hash.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<Manifest> parse_manifest(std::span<const std::uint8_t> bytes) {
  return json_io::read_text_with<read_manifest>(as_text(bytes), json_io::ByteOrderMark::Refuse);
}

Result<SignatureFile> parse_signature_file(std::string_view text) {
  return json_io::read_text_with<read_signature_file>(text, json_io::ByteOrderMark::Refuse);
}

// Tests the pieces between slashes one by one: "a/b.js" gives "a" and "b.js" and passes, "a//b"
// fails on an empty piece and "a/../b" on "..". A backslash is refused up front because Windows
// also splits there, while this loop would see one piece.
bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    // After a trailing '/', start equals the size of the path; substr allows that and gives an
    // empty piece, so "a/" is refused.
    std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<Manifest> validate_manifest(std::span<const std::uint8_t> bytes, bool require_archive) {
  auto parsed = parse_manifest(bytes);
  if (!parsed.ok()) return make_error("manifest: " + parsed.error());
  Manifest &m = *parsed;
  // Faults are collected instead of returning at the first. With formatVersion 2 and an empty
  // version, the error is "manifest is invalid: formatVersion must be 1, version must be a
  // string".
  std::vector<std::string> faults;
  if (m.format != kBundleFormat) faults.push_back(fmt::format("format must be {}", kBundleFormat));
  if (m.formatVersion != 1) faults.push_back("formatVersion must be 1");
  // The upper bound, 2^53, ends the range in which a double holds every whole number exactly.
  if (m.buildNumber < 1 || m.buildNumber > kMaxBuildNumber)
    faults.push_back("buildNumber must be a positive integer");
  if (m.minShellVersion < 1) faults.push_back("minShellVersion must be a positive integer");
  if (m.version.empty()) faults.push_back("version must be a string");
  if (!is_plain_relative_path(m.entry)) faults.push_back("entry must be a relative path");
  if (require_archive && !m.archive) faults.push_back("archive is missing");
  // An archive that is present has to be valid even when the caller does not require one.
  if (m.archive) {
    if (!is_plain_relative_path(m.archive->path))
      faults.push_back("archive.path must be a relative path");
    if (!is_sha256_text(m.archive->hash)) faults.push_back("archive.hash must be sha256-<hex>");
    if (m.archive->size < 1) faults.push_back("archive.size must be a positive integer");
  }
  // `m` is a reference into `parsed`, so without the move the record would be copied.
  if (faults.empty()) return std::move(m);
  std::string text = "manifest is invalid: ";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (i) text += ", ";
    text += faults[i];
  }
  return make_error(std::move(text));
}

std::vector<VerifyingKey> decode_base64_keys(std::span<const std::string> texts) {
  std::vector<VerifyingKey> keys;
  for (const auto &t : texts) {
    auto bytes = base64_decode(t);
    // An unusable text is skipped and does not fail the list. If none is usable the result is
    // empty, and verification against an empty list returns false.
    if (!bytes.ok() || bytes->size() != 32) continue;
    VerifyingKey k;
    std::copy(bytes->begin(), bytes->end(), k.begin());
    keys.push_back(k);
  }
  return keys;
}

bool verify_manifest_signature(std::span<const std::uint8_t> manifest_bytes,
                               std::string_view signature_text,
                               std::span<const VerifyingKey> keys) {
  // sodium_init gives 1 when the library is already set up, so only a negative result is a failure
  // and repeated calls are fine.
  if (sodium_init() < 0) return false;
  auto file = parse_signature_file(signature_text);
  if (!file.ok()) return false;
  if (file->alg != "ed25519") return false;
  auto sig = base64_decode(file->signature);
  // The verify call takes a bare pointer and reads crypto_sign_BYTES from it, so the length has to
  // be settled first.
  if (!sig.ok() || sig->size() != crypto_sign_BYTES) return false;
  for (const auto &key : keys) {
    // libsodium's detached verify refuses a non-canonical S, a small-order R, and a key that is
    // not a canonical point or is of small order.
    if (crypto_sign_verify_detached(sig->data(), manifest_bytes.data(), manifest_bytes.size(),
                                    key.data()) == 0)
      return true;
  }
  return false;
}

}  // namespace quelt::web_bundle
