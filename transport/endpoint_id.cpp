/*
 * Turns key bytes into checked endpoint ids and texts, and makes, compares and wipes secret keys
 * through libsodium. Both text forms of an id end in EndpointId::from_bytes, which tests length
 * and curve point, while an id derived from a secret key skips that test. The library is
 * initialised on first need.
 */
#include "transport/endpoint_id.hpp"

#include <sodium.h>

#include "transport/base32.hpp"

namespace quelt::transport {

namespace {
bool sodium_ready() {
  // The static runs sodium_init once, even with several threads arriving together. It returns 1
  // when the library was already initialised, hence `>= 0`.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string hex_text(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

bool is_valid_public_key(std::span<const uint8_t> bytes) {
  // The length is tested first because libsodium reads 32 bytes from the bare pointer.
  if (bytes.size() != kKeyLength || !sodium_ready()) return false;
  return crypto_core_ed25519_is_valid_point(bytes.data()) == 1;
}

Result<EndpointId> EndpointId::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != kKeyLength)
    return make_error("invalid endpoint id: expected 32 bytes, got " +
                      std::to_string(bytes.size()));
  if (!is_valid_public_key(bytes))
    return make_error("invalid endpoint id: not an Ed25519 public key");
  std::array<uint8_t, kKeyLength> a{};
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return EndpointId(a);
}

Result<EndpointId> EndpointId::parse(std::string_view text) {
  if (text.size() == 2 * kKeyLength) {
    std::array<uint8_t, kKeyLength> a{};
    bool hex = true;
    for (size_t i = 0; i < kKeyLength && hex; ++i) {
      const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
      if (hi < 0 || lo < 0)
        hex = false;
      else
        a[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // Text of 64 characters with a non-hex one among them falls through to base32. That would
    // decode to 40 bytes, so from_bytes still refuses it; a real base32 id has 52 characters.
    if (hex) return from_bytes(a);
  }
  auto decoded = base32_decode(text);
  if (!decoded) return make_error("invalid endpoint id: expected 64 hex digits or base32 text");
  return from_bytes(*decoded);
}

std::string EndpointId::to_text() const {
  return hex_text(bytes_);
}

std::string EndpointId::short_text() const {
  return hex_text(std::span<const uint8_t>(bytes_.data(), 5));
}

std::string EndpointId::to_base32() const {
  return base32_encode(bytes_);
}

SecretKey::~SecretKey() {
  // Unlike a plain memset, this is not optimised away just before the object dies. Each copy wipes
  // its own bytes.
  sodium_memzero(bytes_.data(), bytes_.size());
}

Result<SecretKey> SecretKey::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != kKeyLength)
    return make_error("secret key must be 32 bytes, got " + std::to_string(bytes.size()));
  std::array<uint8_t, kKeyLength> a{};
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return SecretKey(a);
}

SecretKey SecretKey::generate() {
  sodium_ready();
  std::array<uint8_t, kKeyLength> a{};
  randombytes_buf(a.data(), a.size());
  return SecretKey(a);
}

EndpointId SecretKey::public_key() const {
  sodium_ready();
  std::array<uint8_t, kKeyLength> pk{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), bytes_.data());
  // The expanded 64-byte key contains the seed, so it is wiped before the stack frame is left.
  sodium_memzero(sk.data(), sk.size());
  return EndpointId(pk);
}

bool SecretKey::operator==(const SecretKey &other) const {
  // Compares in constant time, so the duration does not tell how many leading bytes match.
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), kKeyLength) == 0;
}

}  // namespace quelt::transport
