/*
 * Reads minisign public keys and checks signature files against them with libsodium. Both kinds of
 * file arrive as Base64 text, go through decode_file_text and lines_of, and are then taken apart
 * by fixed line positions and byte offsets. verify_minisign accepts the data only when two
 * signatures hold under the same key: one for the data, and one for that signature together with
 * the trusted comment.
 */
#include "shell_update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quelt::shell_update {

namespace {

constexpr std::size_t kMaxFileText = 4096;

// The lines of a small text file; a trailing line ending gives no extra line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\n\r\nb\n" gives "a", an
  // empty line and "b": empty lines are kept, because callers find fields by line number.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decode_file_text(std::string_view base64_file, const char *what) {
  // At most 4096 * 2 = 8192 Base64 characters pass, which decode to no more than 6144 bytes.
  if (base64_file.size() > kMaxFileText * 2)
    return make_error(std::string("invalid ") + what + ": too long");
  auto bytes = base64_decode(base64_file);
  if (!bytes.ok()) return make_error(std::string("invalid ") + what + ": " + bytes.error());
  return std::string(as_text(*bytes));
}

bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure; the static runs it
  // once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view base64_file) {
  QUELT_TRY(text, decode_file_text(base64_file, "public key"));
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return make_error("invalid public key: not a minisign public-key file");
  auto raw = base64_decode(lines[1]);
  // 2 algorithm bytes + 8 of key id + 32 of key = 42. The exact size keeps both copies below
  // inside the buffer.
  if (!raw.ok() || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return make_error("invalid public key: not an Ed25519 minisign key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Status verify_minisign(const MinisignKey &key, std::string_view base64_signature_file,
                       ByteView data) {
  if (!sodium_ready()) return make_error("signature verification failed");
  QUELT_TRY(text, decode_file_text(base64_signature_file, "signature"));
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return make_error("invalid signature: not a minisign signature file");
  auto raw = base64_decode(lines[1]);
  // 2 algorithm bytes + 8 of key id + 64 of signature = 74, so the signature starts at offset 10.
  if (!raw.ok() || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd'))
    return make_error("invalid signature: unknown signature algorithm");
  auto global = base64_decode(lines[3]);
  if (!global.ok() || global->size() != crypto_sign_BYTES)
    return make_error("invalid signature: bad global signature");
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0)
    return make_error("invalid signature: made with another key");
  const std::uint8_t *signature = raw->data() + 10;

  int verified;
  if ((*raw)[1] == 'D') {
    // The length is a parameter of BLAKE2b, so a shorter buffer would give a different hash, not a
    // prefix of this one.
    std::uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash, sizeof hash, key.public_key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature, data.data(), data.size(), key.public_key.data());
  }
  if (verified != 0) return make_error("signature verification failed");

  std::string_view trusted = lines[2].substr(std::strlen("trusted comment: "));
  // The comment is signed together with the data's signature, so a trusted comment taken from
  // another signature file fails here. The prefix "trusted comment: " is not part of the signed
  // text.
  Bytes signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.public_key.data()) != 0)
    return make_error("signature verification failed");
  return {};
}

}  // namespace quelt::shell_update
