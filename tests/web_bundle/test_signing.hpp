// Ed25519 keys, signatures and signed manifests for tests.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "web_bundle/manifest.hpp"

namespace quelt::web_bundle::testing {

// Holds a fresh random key pair for each instance, so two TestKey objects stand for two different
// signers.
struct TestKey {
  VerifyingKey pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  TestKey() {
    // sodium_init returns 1 when the library is already set up, so a negative result alone means
    // failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }

  std::string base64_public() const { return to_base64(pk.data(), pk.size()); }

  // The signature file's text for `message`.
  std::string signature_file(std::string_view message, std::string_view alg = "ed25519") const {
    std::uint8_t sig[crypto_sign_BYTES];
    // The signature covers the exact bytes of the message. Its length is fixed, so the length
    // output is not requested.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const std::uint8_t *>(message.data()),
                         message.size(), sk.data());
    // alg goes into the JSON without escaping, so it must not contain quotes or backslashes.
    return R"({"alg":")" + std::string(alg) + R"(","signature":")" + to_base64(sig, sizeof sig) +
           R"("})";
  }

  static std::string to_base64(const std::uint8_t *data, std::size_t size) {
    return base64_encode(ByteView(data, size));
  }
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace quelt::web_bundle::testing
