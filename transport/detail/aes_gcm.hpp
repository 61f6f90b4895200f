// AES-GCM with a 12-byte nonce and a 16-byte tag, for QUIC packet protection, through the
// vectorised implementations of the multi-buffer crypto library (AES-NI, VAES, AVX-512,
// chosen by the CPU at run time). A 1.4 kB packet costs a fraction of what GnuTLS needs
// for the same work, and packet protection is the largest share of a busy connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quelt::transport::detail {

class AesGcmKey {
 public:
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  // A key of 16 or 32 bytes; nullptr where this build or this CPU has no such
  // implementation (the caller keeps to GnuTLS then).
  static std::unique_ptr<AesGcmKey> make(const uint8_t *key, size_t key_size);
  ~AesGcmKey();
  AesGcmKey(const AesGcmKey &) = delete;
  AesGcmKey &operator=(const AesGcmKey &) = delete;

  // Writes `size` bytes of ciphertext and then the tag to `dest` (dest may be `plain`).
  void seal(uint8_t *dest, const uint8_t *plain, size_t size, const uint8_t *nonce,
            const uint8_t *aad, size_t aad_size) const;
  // `sealed` is ciphertext then tag; writes sealed_size - kTagSize bytes to `dest` (dest may
  // be `sealed`). False, when the tag does not match (or the input is shorter than a tag):
  // what was written to `dest` is then to be dropped.
  bool open(uint8_t *dest, const uint8_t *sealed, size_t sealed_size, const uint8_t *nonce,
            const uint8_t *aad, size_t aad_size) const;

 private:
  struct Impl;
  explicit AesGcmKey(Impl *impl) : impl_(impl) {}
  Impl *impl_;
};

}  // namespace quelt::transport::detail
