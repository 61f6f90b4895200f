#include "transport/detail/aes_gcm.hpp"

#include <sodium.h>

#include <cstring>
#include <new>

#ifdef QUELT_HAVE_IPSEC_MB
#include <intel-ipsec-mb.h>
#endif

namespace quelt::transport::detail {

#ifdef QUELT_HAVE_IPSEC_MB

namespace {

// The manager only holds the function pointers chosen for this CPU; the GCM calls keep their
// state in the key and in a context on the caller's stack, so one manager serves every thread.
IMB_MGR *manager() {
  static IMB_MGR *const mgr = []() -> IMB_MGR * {
    IMB_MGR *m = alloc_mb_mgr(0);
    if (!m) return nullptr;
    IMB_ARCH arch{};
    init_mb_mgr_auto(m, &arch);
    const uint64_t needed = IMB_FEATURE_AESNI | IMB_FEATURE_PCLMULQDQ;
    if (imb_get_errno(m) != 0 || arch == IMB_ARCH_NOAESNI || (m->features & needed) != needed) {
      free_mb_mgr(m);
      return nullptr;
    }
    return m;
  }();
  return mgr;
}

}  // namespace

struct AesGcmKey::Impl {
  gcm_key_data key;  // expanded key and hash-key powers; 64-byte aligned by its declaration
  bool aes256 = false;
};

std::unique_ptr<AesGcmKey> AesGcmKey::make(const uint8_t *key, size_t key_size) {
  IMB_MGR *mgr = manager();
  if (!mgr || (key_size != 16 && key_size != 32)) return nullptr;
  auto *impl = new (std::align_val_t{alignof(Impl)}) Impl;
  impl->aes256 = key_size == 32;
  if (impl->aes256)
    IMB_AES256_GCM_PRE(mgr, key, &impl->key);
  else
    IMB_AES128_GCM_PRE(mgr, key, &impl->key);
  return std::unique_ptr<AesGcmKey>(new AesGcmKey(impl));
}

AesGcmKey::~AesGcmKey() {
  sodium_memzero(impl_, sizeof *impl_);
  ::operator delete (impl_, std::align_val_t{alignof(Impl)});
}

void AesGcmKey::seal(uint8_t *dest, const uint8_t *plain, size_t size, const uint8_t *nonce,
                     const uint8_t *aad, size_t aad_size) const {
  IMB_MGR *mgr = manager();
  gcm_context_data ctx;
  if (impl_->aes256)
    IMB_AES256_GCM_ENC(mgr, &impl_->key, &ctx, dest, plain, size, nonce, aad, aad_size, dest + size,
                       kTagSize);
  else
    IMB_AES128_GCM_ENC(mgr, &impl_->key, &ctx, dest, plain, size, nonce, aad, aad_size, dest + size,
                       kTagSize);
}

bool AesGcmKey::open(uint8_t *dest, const uint8_t *sealed, size_t sealed_size, const uint8_t *nonce,
                     const uint8_t *aad, size_t aad_size) const {
  if (sealed_size < kTagSize) return false;
  const size_t size = sealed_size - kTagSize;
  // The received tag is read before `dest` may overwrite the input.
  uint8_t received[kTagSize], computed[kTagSize];
  std::memcpy(received, sealed + size, kTagSize);
  IMB_MGR *mgr = manager();
  gcm_context_data ctx;
  if (impl_->aes256)
    IMB_AES256_GCM_DEC(mgr, &impl_->key, &ctx, dest, sealed, size, nonce, aad, aad_size, computed,
                       kTagSize);
  else
    IMB_AES128_GCM_DEC(mgr, &impl_->key, &ctx, dest, sealed, size, nonce, aad, aad_size, computed,
                       kTagSize);
  // Compared without an early exit (the tag is 16 bytes: two words).
  uint64_t r[2], c[2];
  std::memcpy(r, received, kTagSize);
  std::memcpy(c, computed, kTagSize);
  return ((r[0] ^ c[0]) | (r[1] ^ c[1])) == 0;
}

#else  // no multi-buffer crypto library in this build

struct AesGcmKey::Impl {};

std::unique_ptr<AesGcmKey> AesGcmKey::make(const uint8_t *, size_t) {
  return nullptr;
}
AesGcmKey::~AesGcmKey() = default;
void AesGcmKey::seal(uint8_t *, const uint8_t *, size_t, const uint8_t *, const uint8_t *,
                     size_t) const {}
bool AesGcmKey::open(uint8_t *, const uint8_t *, size_t, const uint8_t *, const uint8_t *,
                     size_t) const {
  return false;
}

#endif

}  // namespace quelt::transport::detail
