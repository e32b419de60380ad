// Master-key reads. Plain keys are unmasked into local buffers that are zeroed before return, and leave
// only through the caller's buffer, after its capacity was checked.
#include <openssl/crypto.h>
#include <string.h>

#include "tesk_api.h"
#include "tesk_api_internal.h"
#include "ulsec_hostfile.h"

namespace {

// Copies the plain key of the item to the caller's buffer (152 when it is too short).
uint32_t CopyPlainKey(const TeskMkItem *item, uint8_t *keyBuf, uint32_t *keyLenInOut) {
  // *keyLenInOut is the capacity on entry and the key length on success. On failure neither it nor
  // the buffer is changed, so the needed size appears only in the log.
  if (*keyLenInOut < item->keyLen) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "*keyBuffLen must at least given %u, but %u", item->keyLen, *keyLenInOut);
    return ULSEC_ERR_OUTPUT_BUFF_SMALL;
  }
  TeskUnmaskKey(item, keyBuf);
  *keyLenInOut = item->keyLen;
  return ULSEC_SUCCESS;
}

// Reads TESK_MK_HASH_LEN bytes from hash, so callers test its length first. CRYPTO_memcmp takes
// the same time wherever the bytes differ.
bool HashIs(const TeskMkItem *item, const uint8_t *hash) {
  return CRYPTO_memcmp(item->keyHash, hash, TESK_MK_HASH_LEN) == 0;
}

// The last key (from the end of the array) the predicate accepts.
template <typename Pred>
TeskMkItem *LastWhere(Pred pred) {
  // When several keys match, the one latest in array order wins. The caller holds the key-store
  // lock for as long as it uses the returned item.
  for (int32_t i = TeskMkCountLocked() - 1; i >= 0; --i) {
    TeskMkItem *item = TeskMkAt(i);
    if (item != nullptr && pred(item)) return item;
  }
  return nullptr;
}

}  // namespace

// Failure is -1, so that 0 can mean a store without keys.
int32_t TeskGetMkCount(void) {
  if (!CanUseTesk()) return -1;
  TeskLockGuard lock(TESK_LOCK_K);
  if (CheckMemoryKeystoreAndCfg() != ULSEC_SUCCESS) return -1;
  return TeskMkCountLocked();
}

// The index is a position in the sorted array, not a key id. A removal or status change between
// two calls can shift positions, so a caller stepping through the indexes may miss or repeat a
// key.
uint32_t TeskGetMk(int32_t index, TeskMkInfo *infoOut) {
  if (index < 0 || infoOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  // The upper bound can be tested only under the lock, because the count may change until then.
  if (index >= TeskMkCountLocked()) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "index(%d) overflow the array.", index);
    return ULSEC_ERR_INVALID_ARG;
  }
  *infoOut = TeskMkAt(index)->info;
  return ULSEC_SUCCESS;
}

// Failure is 0xFFFFFFFF; a domain without keys, known or not, gives 0.
uint32_t TeskGetMkCountByDomain(uint32_t domainId) {
  if (!CanUseTesk()) return 0xFFFFFFFFu;
  TeskLockGuard lock(TESK_LOCK_K);
  if (CheckMemoryKeystoreAndCfg() != ULSEC_SUCCESS) return 0xFFFFFFFFu;
  uint32_t n = 0;
  for (int32_t i = 0; i < TeskMkCountLocked(); ++i) n += TeskMkAt(i)->info.domainId == domainId ? 1 : 0;
  return n;
}

// Shared by the two functions below; which is 2 for the highest id and 1 for the lowest.
static uint32_t EndMkId(uint32_t domainId, uint32_t *idOut, uint32_t which) {
  if (idOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  return GetEndMkId(false, domainId, idOut, which);
}
uint32_t TeskGetMaxMkId(uint32_t domainId, uint32_t *idOut) { return EndMkId(domainId, idOut, 2); }
uint32_t TeskGetMinMkId(uint32_t domainId, uint32_t *idOut) { return EndMkId(domainId, idOut, 1); }

// Works in two stages: under the locks it copies the record and plain key to local variables,
// then, with the locks released, it notifies and fills the caller's buffers.
uint32_t TeskGetMkDetail(uint32_t domainId, uint32_t keyId, TeskMkInfo *infoOut, uint8_t *keyBuf,
                         uint32_t *keyLenInOut) {
  if (keyBuf == nullptr || keyLenInOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  uint8_t plain[TESK_MK_KEY_CAPACITY];
  // Declared before the first key byte is written, so each later return, including those inside
  // the block, wipes the plain key.
  UlsecWipeGuard wipe(plain, sizeof(plain));
  TeskMkInfo info;
  uint32_t keyLen;
  bool expiredLong = false;
  int32_t days = 0;
  {
    // Both locks are taken, because besides the key the grace period is read from g_teskCfg.
    TeskLockGuard lock(TESK_LOCK_KC);
    uint32_t rc = CheckMemoryKeystoreAndCfg();
    if (rc != ULSEC_SUCCESS) return rc;
    const TeskMkItem *item = SearchMkByKeyId(g_keystore, domainId, keyId);
    if (item == nullptr) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Can not find the matched key.");
      return ULSEC_ERR_MK_NOT_FOUND;
    }
    info = item->info;
    // Protects the local buffer, not the caller's, whose capacity is tested further down.
    if (item->keyLen > TESK_MK_KEY_CAPACITY) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "*keyBuffLen must at least %u, but only %u", item->keyLen, TESK_MK_KEY_CAPACITY);
      return ULSEC_ERR_OUTPUT_BUFF_SMALL;
    }
    keyLen = item->keyLen;
    TeskUnmaskKey(item, plain);
    UlsecSysTime now;
    // Trouble with the clock or the date arithmetic is only logged: the key is still returned,
    // without an expiry notice.
    if (!UlsecGetUtcDateTime(&now)) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Get UTC fail.");
    } else if (!UlsecDateTimeDiffDay(&info.mkExpiredTimeUtc, &now, &days)) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Date Dif fail.");
    } else {
      // The notice starts when the grace period is used up: with 30 grace days, 29 days past
      // expiry stay silent and 30 trigger it. The cast keeps the comparison signed, as a negative
      // day count would otherwise turn into a huge unsigned number.
      expiredLong = g_teskCfg != nullptr && days >= static_cast<int32_t>(g_teskCfg->expiredMkGraceDays);
    }
  }
  // Expiry does not block the read. The notice goes out before the capacity test, so a call that
  // then fails for a short buffer has sent it too.
  if (expiredLong) {
    // Payload layout: the raw TeskMkInfo, then the day count as four bytes in the machine's byte
    // order.
    uint8_t payload[sizeof(TeskMkInfo) + 4];
    memcpy(payload, &info, sizeof(TeskMkInfo));
    uint32_t d = static_cast<uint32_t>(days);
    memcpy(payload + sizeof(TeskMkInfo), &d, 4);
    UlsecNotify(ULSEC_TESK_NTF_USING_EXPIRED_MK, payload, sizeof(payload));
  }
  if (*keyLenInOut < keyLen) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "*keyBuffLen must at least given %u, but %u", keyLen, *keyLenInOut);
    return ULSEC_ERR_OUTPUT_BUFF_SMALL;
  }
  memcpy(keyBuf, plain, keyLen);
  *keyLenInOut = keyLen;
  // The record is optional, and is filled only once the key has been copied.
  if (infoOut != nullptr) *infoOut = info;
  return ULSEC_SUCCESS;
}

uint32_t TeskGetMkDetailByHash(const uint8_t *hash, uint32_t hashLen, TeskMkInfo *infoOut, uint8_t *keyBuf,
                               uint32_t *keyLenInOut) {
  if (hash == nullptr || keyBuf == nullptr || keyLenInOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  // The length must match exactly here, whereas TeskGetMkByIDHash also accepts a longer one.
  if (hashLen != TESK_MK_HASH_LEN) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "hashLen must be given %u, but %u, so input-buff insufficient.", TESK_MK_HASH_LEN,
              hashLen);
    return ULSEC_ERR_HASH_LEN;
  }
  if (!CanUseTesk()) return ULSEC_ERR_NOT_RUNNING;
  TeskLockGuard lock(TESK_LOCK_K);
  if (CheckMemoryKeystoreAndCfg() != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "TeskGetMkDetailByHash, TESK not running.");
    return ULSEC_ERR_NOT_RUNNING;
  }
  // Searches all domains, as a hash alone names no domain.
  const TeskMkItem *item = LastWhere([&](const TeskMkItem *i) { return HashIs(i, hash); });
  if (item == nullptr) return ULSEC_ERR_MK_NOT_FOUND;
  uint32_t rc = CopyPlainKey(item, keyBuf, keyLenInOut);
  // The record is written only if the key fitted, so a failed call leaves the caller's outputs
  // alone.
  if (rc == ULSEC_SUCCESS && infoOut != nullptr) *infoOut = item->info;
  return rc;
}

// Finds the record of a key the caller already has, by comparing plain bytes across all domains.
// The key itself is not handed out again.
uint32_t TeskGetMkInfoByContent(const uint8_t *key, uint32_t keyLen, TeskMkInfo *infoOut) {
  if (key == nullptr || infoOut == nullptr || keyLen > TESK_MAX_MK_LEN) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_RUNNING;
  TeskLockGuard lock(TESK_LOCK_K);
  if (CheckMemoryKeystoreAndCfg() != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "TeskGetMkInfoByContent, TESK not running.");
    return ULSEC_ERR_NOT_RUNNING;
  }
  uint8_t plain[TESK_MK_KEY_CAPACITY];
  // One buffer serves every candidate: each unmasking overwrites the one before, and the guard
  // wipes the buffer when the function returns.
  UlsecWipeGuard wipe(plain, sizeof(plain));
  const TeskMkItem *item = LastWhere([&](const TeskMkItem *i) {
    // Testing the length first avoids needless unmasking and ensures that the comparison covers
    // exactly one whole key.
    if (i->keyLen != keyLen) return false;
    TeskUnmaskKey(i, plain);
    return CRYPTO_memcmp(plain, key, keyLen) == 0;
  });
  if (item == nullptr) return ULSEC_ERR_MK_NOT_FOUND;
  *infoOut = item->info;
  return ULSEC_SUCCESS;
}

// Accepts an active key of any key type, while TeskGetActiveMkWithHash insists on one type. The
// two also report a missing active key with different codes.
uint32_t TeskGetActiveMk(uint32_t domainId, TeskMkInfo *infoOut, uint8_t *keyBuf, uint32_t *keyLenInOut) {
  if (keyBuf == nullptr || keyLenInOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_RUNNING;
  TeskLockGuard lock(TESK_LOCK_K);
  if (CheckMemoryKeystoreAndCfg() != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "TeskGetActiveMk, TESK not running.");
    return ULSEC_ERR_NOT_RUNNING;
  }
  const TeskMkItem *item = LastWhere(
      [&](const TeskMkItem *i) { return i->info.domainId == domainId && i->info.status == TESK_MK_ACTIVE; });
  if (item == nullptr) return ULSEC_ERR_NO_ACTIVE_MK;
  uint32_t rc = CopyPlainKey(item, keyBuf, keyLenInOut);
  if (rc == ULSEC_SUCCESS && infoOut != nullptr) *infoOut = item->info;
  return rc;
}

// Returns the active key with its id and hash, all read under one lock, so the three belong to the
// same key even if another thread activates a different one.
uint32_t TeskGetActiveMkWithHash(uint32_t domainId, uint8_t *keyBuf, uint32_t *keyLenInOut, uint32_t *keyIdOut,
                                 uint8_t *hashBuf, uint32_t hashBufLen) {
  if (keyBuf == nullptr || keyLenInOut == nullptr || keyIdOut == nullptr || hashBuf == nullptr) {
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  const TeskMkItem *item = LastWhere([&](const TeskMkItem *i) {
    return i->info.domainId == domainId && i->info.keyType == TESK_KEY_TYPE_ENCRPT_INTEGRITY &&
           i->info.status == TESK_MK_ACTIVE;
  });
  if (item == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot find Active-MK(DomainId=%u)", domainId);
    return ULSEC_ERR_MK_NOT_FOUND;
  }
  // Both capacities are tested before the first output is written, so a refused call changes none
  // of the caller's buffers.
  if (*keyLenInOut < item->keyLen) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The buffer-len of keyBuff is too small(%u < %u).", *keyLenInOut, item->keyLen);
    return ULSEC_ERR_OUTPUT_BUFF_SMALL;
  }
  if (hashBufLen < TESK_MK_HASH_LEN) return ULSEC_ERR_MEMORY_COPY;
  TeskUnmaskKey(item, keyBuf);
  *keyLenInOut = item->keyLen;
  *keyIdOut = item->info.keyId;
  memcpy(hashBuf, item->keyHash, TESK_MK_HASH_LEN);
  return ULSEC_SUCCESS;
}

// Tries the given domain and key id first and accepts that key only if its hash matches too.
// Otherwise it searches by hash alone, so a key stored under another id or domain is still found.
uint32_t TeskGetMkByIDHash(uint32_t domainId, uint32_t keyId, const uint8_t *hash, uint32_t hashLen,
                           uint8_t *keyBuf, uint32_t *keyLenInOut) {
  // A longer hash is accepted, but only its first TESK_MK_HASH_LEN bytes are compared.
  if (hash == nullptr || keyBuf == nullptr || keyLenInOut == nullptr || hashLen < TESK_MK_HASH_LEN) {
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  const TeskMkItem *item = SearchMkByKeyId(g_keystore, domainId, keyId);
  if (item != nullptr && HashIs(item, hash)) {
    // A short buffer doesn't end the call here. The search below goes on and CopyPlainKey tests
    // the capacity again: with a 112-byte key, a 64-byte buffer and no other match, the result is
    // the buffer-too-small error.
    if (*keyLenInOut >= item->keyLen) return CopyPlainKey(item, keyBuf, keyLenInOut);
    ULSEC_LOG(ULSEC_LOG_ERROR, "*keyBuffLen must at least given %u, but %u.", item->keyLen, *keyLenInOut);
  }
  item = LastWhere([&](const TeskMkItem *i) { return HashIs(i, hash); });
  if (item == nullptr) return ULSEC_ERR_MK_NOT_FOUND;
  return CopyPlainKey(item, keyBuf, keyLenInOut);
}

// Returns the hash stored with the item, so the key need not be unmasked.
uint32_t TeskGetMkHash(uint32_t domainId, uint32_t keyId, uint8_t *hashOut, uint32_t *hashLenInOut) {
  if (hashOut == nullptr || hashLenInOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  const TeskMkItem *item = SearchMkByKeyId(g_keystore, domainId, keyId);
  if (item == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Key(DomainId=%u, KeyId=%u) not found", domainId, keyId);
    return ULSEC_ERR_MK_NOT_FOUND;
  }
  // As with key buffers, the length is capacity on entry and bytes written on success; a short
  // buffer leaves both outputs unchanged.
  if (*hashLenInOut < TESK_MK_HASH_LEN) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "*hashLen must at least given %u, but %u", TESK_MK_HASH_LEN, *hashLenInOut);
    return ULSEC_ERR_OUTPUT_BUFF_SMALL;
  }
  memcpy(hashOut, item->keyHash, TESK_MK_HASH_LEN);
  *hashLenInOut = TESK_MK_HASH_LEN;
  return ULSEC_SUCCESS;
}

// *statusOut is written only on success, so callers must test the return code before using it.
uint32_t TeskGetMkStatus(uint32_t domainId, uint32_t keyId, uint8_t *statusOut) {
  if (statusOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  const TeskMkItem *item = SearchMkByKeyId(g_keystore, domainId, keyId);
  if (item == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot find MK(DomainId=%u, KeyId=%u)", domainId, keyId);
    return ULSEC_ERR_MK_NOT_FOUND;
  }
  *statusOut = item->info.status;
  return ULSEC_SUCCESS;
}
