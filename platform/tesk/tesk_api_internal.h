// Helpers shared by the interface's files: the thread-lock guard and item look-ups.
#pragma once

#include "tesk_api.h"
#include "tesk_ksf.h"

enum : uint32_t { TESK_LOCK_K = 1, TESK_LOCK_C = 2, TESK_LOCK_KC = 3 };

// Takes the key-store lock, then the configuration lock, as the flags say; releases in reverse order.
class TeskLockGuard {
 public:
  explicit TeskLockGuard(uint32_t flags) : flags_(flags) {
    if (flags_ & TESK_LOCK_K) UlsecThreadLockById(ULSEC_LOCK_KEYSTORE);
    if (flags_ & TESK_LOCK_C) UlsecThreadLockById(ULSEC_LOCK_CFG);
  }
  ~TeskLockGuard() { Release(); }
  TeskLockGuard(const TeskLockGuard &) = delete;
  TeskLockGuard &operator=(const TeskLockGuard &) = delete;
  void Release() {
    if (flags_ & TESK_LOCK_C) UlsecThreadUnlockById(ULSEC_LOCK_CFG);
    if (flags_ & TESK_LOCK_K) UlsecThreadUnlockById(ULSEC_LOCK_KEYSTORE);
    flags_ = 0;
  }

 private:
  uint32_t flags_;
};

int32_t TeskMkCountLocked(void);
TeskMkItem *TeskMkAt(int32_t index);
// Index of the item (domain, key id) in g_keystore, or -1.
int32_t TeskMkIndex(uint32_t domainId, uint32_t keyId);
