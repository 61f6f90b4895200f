// Minisign signatures with libsodium. A public key is given as the Base64 text of a minisign
// public-key file (a comment line, then Base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key);
// a signature as the Base64 text of a signature file:
//   untrusted comment: <text>
//   Base64 of algorithm ("ED": Ed25519 over the BLAKE2b-512 hash of the data, "Ed": legacy,
//             Ed25519 over the data itself) + 8-byte key id + 64-byte signature
//   trusted comment: <text>
//   Base64 of the 64-byte Ed25519 signature over the signature bytes followed by the
//             trusted comment's text
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace quelt::shell_update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Reads the Base64 text of a public-key file ("invalid public key: <reason>").
Result<MinisignKey> read_minisign_key(std::string_view base64_file);

// Verifies `data` against the Base64 text of a signature file: the key id must be the key's,
// the signature must hold for the data (prehashed or legacy) and the global signature for the
// trusted comment. Fails with "invalid signature: <reason>" or "signature verification failed".
Status verify_minisign(const MinisignKey &key, std::string_view base64_signature_file,
                       ByteView data);

}  // namespace quelt::shell_update
