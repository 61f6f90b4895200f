/*
 * Packs a build folder into a zip, then writes a JSON manifest describing that zip and a detached
 * signature over the manifest. The steps depend on each other: the zip must be closed before it is
 * hashed, the manifest embeds that hash and size, and the very string written as the manifest is
 * the one signed. The signature therefore covers the archive only through the hash in the
 * manifest. When a step returns an error, the later files are not written, but those already on
 * disk stay.
 */
#include "tools/bundle-sign/bundle_writer.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "base/bytes.hpp"
#include "web_bundle/bundle_install.hpp"
#include "web_bundle/manifest.hpp"

namespace quelt::tools {

std::string signature_file_text(const std::string &message, const SecretKey &key) {
  std::uint8_t sig[crypto_sign_BYTES];
  // The length output is null because a detached Ed25519 signature has a fixed size,
  // crypto_sign_BYTES.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const std::uint8_t *>(message.data()),
                       message.size(), key.data());
  return fmt::format(R"({{"alg":"ed25519","signature":"{}"}})",
                     base64_encode(ByteView(sig, sizeof sig))) +
         "\n";
}

namespace {

Status write_file(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays in a failed state, so this test after the write also
  // catches a bad path.
  if (!out) return make_error(fmt::format("cannot write {}", path.string()));
  return {};
}

std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      out += '\\', out += static_cast<char>(c);
    else if (c < 0x20)
      out += fmt::format("\\u{:04x}", c);
    else
      out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

Status write_signed_bundle(const BundleSpec &spec, const SecretKey &key) {
  if (sodium_init() < 0) return make_error("cannot initialise libsodium");
  const std::string archive_path = spec.archive_path.empty()
                                       ? fmt::format("quelt-web-{}.zip", spec.build_number)
                                       : spec.archive_path;
  // Checked before the join with spec.out below, since joining an absolute path would discard the
  // output folder.
  if (!web_bundle::is_plain_relative_path(archive_path))
    return make_error("the archive path must be a plain relative path");
  if (!std::filesystem::is_regular_file(spec.source / spec.entry))
    return make_error(fmt::format("{} has no {}", spec.source.string(), spec.entry));

  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::recursive_directory_iterator(spec.source)) {
    if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), spec.source));
  }
  // Directory iteration has no specified order; sorting keeps the order of zip entries stable for
  // the same set of files.
  std::sort(files.begin(), files.end());

  const auto zip_file = spec.out / archive_path;
  std::filesystem::create_directories(zip_file.parent_path());
  std::filesystem::remove(zip_file);
  int err = 0;
  zip_t *za = zip_open(zip_file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return make_error(fmt::format("cannot create {}", zip_file.string()));
  for (const auto &rel : files) {
    const auto full = spec.source / rel;
    // Offset 0 and length -1 mean the whole file. libzip reads the contents only in zip_close, so
    // a read error can still surface there.
    zip_source_t *src = zip_source_file(za, full.c_str(), 0, -1);
    if (!src) {
      zip_discard(za);
      return make_error(fmt::format("cannot read {}", full.string()));
    }
    // Zip entry names use forward slashes, which generic_string gives on every platform.
    zip_int64_t idx = zip_file_add(za, rel.generic_string().c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // The archive takes ownership of the source only when the add succeeds; after a failure it
      // must be freed here.
      zip_source_free(src);
      zip_discard(za);
      return make_error(fmt::format("cannot add {}", rel.string()));
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  // Compression and writing happen in this call. On failure the handle stays valid, so the error
  // text is copied before zip_discard frees it.
  if (zip_close(za) != 0) {
    std::string text = zip_strerror(za);
    zip_discard(za);
    return make_error(text);
  }

  // The finished zip is read back so that hash and size describe the bytes on disk.
  std::ifstream in(zip_file, std::ios::binary);
  std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const std::uint8_t *>(archive.data()),
                     archive.size());

  const std::string manifest = fmt::format(
      "{{\n  \"format\": \"wextaldb.quelt.web\",\n  \"formatVersion\": 1,\n  \"channel\": {},\n"
      "  \"version\": {},\n  \"buildNumber\": {},\n  \"minShellVersion\": {},\n  \"entry\": {},\n"
      "  \"archive\": {{\n    \"path\": {},\n    \"hash\": \"sha256-{}\",\n    \"size\": {}\n  "
      "}}\n}}\n",
      json_string(spec.channel), json_string(spec.version), spec.build_number,
      spec.min_shell_version, json_string(spec.entry), json_string(archive_path),
      web_bundle::hex_string(digest), archive.size());
  // The manifest is validated before it is written, so a rejected one leaves the new zip behind
  // but no new manifest or signature.
  if (auto s = web_bundle::validate_manifest(
          {reinterpret_cast<const std::uint8_t *>(manifest.data()), manifest.size()}, true);
      !s)
    return make_error(s.error());
  if (auto s = write_file(spec.out / "quelt-web-bundle.json", manifest); !s) return s;
  return write_file(spec.out / "quelt-web-bundle.json.sig", signature_file_text(manifest, key));
}

}  // namespace quelt::tools
