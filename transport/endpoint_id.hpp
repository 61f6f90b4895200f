// Endpoint identity: the 32-byte Ed25519 secret key an endpoint is bound with, and the
// endpoint id, its public key. Ids have two accepted text forms (64 hex digits, or unpadded
// base32); the canonical one is lower-case hex.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quelt::transport {

constexpr size_t kKeyLength = 32;

class EndpointId {
 public:
  EndpointId() = default;
  // Wraps bytes without checking them; use `from_bytes` for bytes from outside.
  explicit EndpointId(const std::array<uint8_t, kKeyLength> &bytes) : bytes_(bytes) {}

  // The bytes must be exactly 32 long and a valid Ed25519 public key.
  static Result<EndpointId> from_bytes(std::span<const uint8_t> bytes);
  // Parses 64 hex digits (either case), or else unpadded base32 (either case). The text is
  // taken as it is: no trimming. Errors name what is wrong.
  static Result<EndpointId> parse(std::string_view text);

  const std::array<uint8_t, kKeyLength> &bytes() const { return bytes_; }
  // 64 lower-case hex digits.
  std::string to_text() const;
  // The first 5 bytes as 10 lower-case hex digits (for log lines).
  std::string short_text() const;
  // Lower-case unpadded base32 (52 characters), as used in multicast-DNS names.
  std::string to_base32() const;

  auto operator<=>(const EndpointId &) const = default;

 private:
  std::array<uint8_t, kKeyLength> bytes_{};
};

// True when the 32 bytes are a valid Ed25519 public key (a canonical point of the main
// subgroup, not of small order).
bool is_valid_public_key(std::span<const uint8_t> bytes);

// The secret key an endpoint is bound with (the Ed25519 seed). Wiped on destruction.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(const std::array<uint8_t, kKeyLength> &bytes) : bytes_(bytes) {}
  SecretKey(const SecretKey &) = default;
  SecretKey &operator=(const SecretKey &) = default;
  ~SecretKey();

  // Exactly 32 bytes.
  static Result<SecretKey> from_bytes(std::span<const uint8_t> bytes);
  // A fresh random key.
  static SecretKey generate();

  const std::array<uint8_t, kKeyLength> &bytes() const { return bytes_; }
  EndpointId public_key() const;

  bool operator==(const SecretKey &other) const;

 private:
  std::array<uint8_t, kKeyLength> bytes_{};
};

std::string hex_text(std::span<const uint8_t> bytes);

}  // namespace quelt::transport
