// A minisign key pair for tests: the Base64 text of its public-key file and signature files
// (prehashed "ED" or legacy "Ed") in the format the updater reads.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace quelt::shell_update::testing {

// Makes a fresh minisign key pair for each object and turns it into public-key and signature files
// as Base64 text. The constructor fills the keys and the key id once and the const methods only
// read them, so a signature verifies only against the public key of the object that made it.
// Signing has two layers: one signature over the data, then a global one over that signature and
// the trusted comment.
class MinisignSigner {
 public:
  MinisignSigner() {
    // libsodium must be initialised before its other calls; a negative result is a failure, while
    // 1 means it was done earlier.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Base64 of the public-key file.
  std::string public_key() const {
    // The key says "Ed" even when signatures are prehashed; with 8 id bytes and 32 key bytes it is
    // 42 bytes long.
    Bytes raw{'E', 'd'};
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    raw.insert(raw.end(), pk_.begin(), pk_.end());
    std::string file = "untrusted comment: minisign public key\n" + base64_encode(raw) + "\n";
    return base64_encode(as_bytes(file));
  }

  // Base64 of a signature file for `data`.
  std::string sign(ByteView data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1\tfile:quelt.tar.gz") const {
    std::uint8_t signature[crypto_sign_BYTES];
    if (prehashed) {
      std::uint8_t hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
      crypto_sign_detached(signature, nullptr, hash, sizeof hash, sk_.data());
    } else {
      crypto_sign_detached(signature, nullptr, data.data(), data.size(), sk_.data());
    }
    Bytes raw{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    raw.insert(raw.end(), signature, signature + sizeof signature);
    // The trusted comment goes in without its label or line break; changing it or the signature
    // breaks the global signature.
    Bytes global_message(signature, signature + sizeof signature);
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::uint8_t global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, global_message.data(), global_message.size(), sk_.data());
    std::string file = "untrusted comment: signature from a test key\n" + base64_encode(raw) +
                       "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                       base64_encode(ByteView(global, sizeof global)) + "\n";
    return base64_encode(as_bytes(file));
  }

  std::string sign(std::string_view text, bool prehashed = true) const {
    return sign(as_bytes(text), prehashed);
  }

 private:
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace quelt::shell_update::testing
