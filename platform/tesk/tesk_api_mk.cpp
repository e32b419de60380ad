// Master-key changes: creation, registration, removal, status and activation. Each change is written to
// both key-store files before it is reported, and undone in memory when the write fails.
#include <string.h>

#include <vector>

#include "tesk_api.h"
#include "tesk_api_internal.h"

namespace {

// Takes a just-added item out again after a failed write.
uint32_t RemoveAddedItem(uint32_t domainId, uint32_t keyId, uint32_t writeRc) {
  // Looked up by domain and key id because the caller holds no position for the new item. If it is
  // gone, the rollback code replaces the write error.
  int32_t index = TeskMkIndex(domainId, keyId);
  if (index < 0) return ULSEC_ERR_ROLLBACK;
  UlsecArrRemoveAt(g_keystore->mkArray, index);
  return writeRc;
}

// A status other than active or new is reported as inactive.
uint32_t StatusChangeCode(uint8_t status) {
  switch (status) {
    case TESK_MK_ACTIVE:
      return TESK_MK_CHG_ACTIVE;
    case TESK_MK_NEW:
      return TESK_MK_CHG_ADDED;
    default:
      return TESK_MK_CHG_INACTIVE;
  }
}

}  // namespace

// Creates a key with the next free id in a domain whose keys are generated internally. *keyIdOut
// is written only after both files were saved, so on failure it keeps the caller's value.
uint32_t TeskCreateMkEx(uint32_t domainId, uint32_t *keyIdOut) {
  if (keyIdOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_KC);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  TeskCfgDomain *domain = nullptr;
  TeskCfgKeyType *kt = nullptr;
  // The domain must have this one key type configured; the look-up also supplies the domain and
  // key-type records that CreateMkItemEx works from.
  if (!SearchDomainKeyTypeCfg(domainId, TESK_KEY_TYPE_ENCRPT_INTEGRITY, &domain, &kt)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The DomainKey(DomainId=%u, KeyType=%u) not found.", domainId,
              TESK_KEY_TYPE_ENCRPT_INTEGRITY);
    return ULSEC_ERR_KEYTYPE_NOT_EXIST;
  }
  // Mirror image of the test in TeskRegisterMkEx: a domain takes either generated or imported
  // keys, not both.
  if (domain->domainInfo.domainKeyFrom != TESK_MK_GEN_BY_INNER) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Only inner Key can support this oper.");
    return ULSEC_ERR_CREATE_REGISTERED_DOMAIN;
  }
  // Tested before the add, so with a limit of 3 the third key is accepted and the fourth refused.
  if (static_cast<uint32_t>(TeskMkCountLocked()) >= g_maxMkCount) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot CreateMK for the num of MK will overflow.");
    return ULSEC_ERR_MK_NUM_OVERFLOW;
  }
  uint32_t maxId = 0;
  // The 2 selects the highest id, as in TeskGetMaxMkId. If the highest is 7 the new key gets 8; if
  // the look-up fails, numbering starts at 1.
  uint32_t keyId = GetEndMkId(false, domainId, &maxId, 2) == ULSEC_SUCCESS ? maxId + 1 : 1;
  // A highest id of 0xFFFFFFFE would give the refused 0xFFFFFFFF, and 0xFFFFFFFF itself wraps to
  // 0, so both ends are caught here.
  if (keyId == 0xFFFFFFFFu || keyId == 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot CreateMK for the keyID of MK will overflow.");
    return ULSEC_ERR_KEYID_OVERFLOW;
  }
  rc = CreateMkItemEx(g_keystore, domain, kt, nullptr, keyId, false);
  if (rc != ULSEC_SUCCESS) return rc;
  rc = WriteKsfSafety(nullptr, g_keystore);
  if (rc != ULSEC_SUCCESS) return RemoveAddedItem(domainId, keyId, rc);
  *keyIdOut = keyId;
  return ULSEC_SUCCESS;
}

// Adds a key whose id and bytes come from the caller. Arguments and role are tested before the
// locks are taken, and everything that depends on the store or configuration after.
uint32_t TeskRegisterMkEx(uint32_t domainId, uint32_t keyId, const uint8_t *key, uint32_t keyLen) {
  if (TeskIsPrivacyDomain(domainId)) return ULSEC_ERR_PRIVACY_DOMAIN;
  if (key == nullptr || keyLen == 0 || keyLen > TESK_MAX_MK_LEN) return ULSEC_ERR_INVALID_ARG;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_KC);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  if (static_cast<uint32_t>(TeskMkCountLocked()) >= g_maxMkCount) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot RegisterMK for the num of MK will overflow.");
    return ULSEC_ERR_MK_NUM_OVERFLOW;
  }
  TeskCfgDomain *domain = nullptr;
  TeskCfgKeyType *kt = nullptr;
  if (!SearchDomainKeyTypeCfg(domainId, TESK_KEY_TYPE_ENCRPT_INTEGRITY, &domain, &kt)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Domain KeyType(DomainId=%u, KeyType=%u) miss.", domainId,
              TESK_KEY_TYPE_ENCRPT_INTEGRITY);
    return ULSEC_ERR_KEYTYPE_NOT_EXIST;
  }
  if (domain->domainInfo.domainKeyFrom != TESK_MK_GEN_BY_IMPORT) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The keys of domain id=%u defined as inner-generated, cannot register.", domainId);
    return ULSEC_ERR_REGISTER_INNER_DOMAIN;
  }
  // Key ids are unique within a domain; a second registration is refused and does not replace the
  // stored key.
  if (SearchMkByKeyId(g_keystore, domainId, keyId) != nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The MasterKey(DomainId=%u, KeyId=%u) already exist.", domainId, keyId);
    return ULSEC_ERR_MK_EXIST;
  }
  // A second, run-time limit besides TESK_MAX_MK_LEN above. It is read here because it belongs to
  // the shared state that the locks cover.
  if (keyLen > g_teskSys.maxMkLen) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "MK len is too long, it must not over %u.", g_teskSys.maxMkLen);
    return ULSEC_ERR_MK_LEN;
  }
  // The cast is needed only because UlsecBuff holds a non-const pointer. TeskCreateMkEx passes
  // null in this place, having no key bytes to supply.
  UlsecBuff material{const_cast<uint8_t *>(key), keyLen};
  rc = CreateMkItemEx(g_keystore, domain, kt, &material, keyId, false);
  if (rc != ULSEC_SUCCESS) return rc;
  rc = WriteKsfSafety(nullptr, g_keystore);
  if (rc != ULSEC_SUCCESS) return RemoveAddedItem(domainId, keyId, rc);
  return ULSEC_SUCCESS;
}

// The key leaves the array first, because the files are written from the array; a failed write
// then puts the copy back.
uint32_t TeskRmvMk(uint32_t domainId, uint32_t keyId) {
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_KC);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  int32_t index = TeskMkIndex(domainId, keyId);
  if (index < 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Key (DomainId=%u, KeyId=%u) not found", domainId, keyId);
    return ULSEC_ERR_MK_NOT_FOUND;
  }
  TeskMkItem *item = TeskMkAt(index);
  // An active key has to lose that status first, through TeskSetMkStatus or by activating another
  // key of its domain.
  if (item->info.status == TESK_MK_ACTIVE) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot remove active MK(DomainId=%u, KeyId=%u)", domainId, keyId);
    return ULSEC_ERR_REMOVE_ACTIVE_MK;
  }
  // The copy keeps the masked key; it goes back into the array as it is.
  auto *copy = static_cast<TeskMkItem *>(UlsecBuffClone(item, sizeof(TeskMkItem)));
  // The copy is made before the array is touched, so running out of memory leaves nothing to undo.
  if (copy == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
  // Saved for the notification, since item must not be used once it has been removed from the
  // array.
  TeskMkInfo info = item->info;
  UlsecArrRemoveAt(g_keystore->mkArray, index);
  rc = WriteKsfSafety(nullptr, g_keystore);
  if (rc != ULSEC_SUCCESS) {
    // On success the array owns the copy, so it must not be freed here. If adding fails, the key
    // is lost from memory, and the rollback code says so in place of the write error.
    if (UlsecArrAddOrderly(g_keystore->mkArray, copy) < 0) {
      UlsecMemClearFree(copy, sizeof(TeskMkItem));
      return ULSEC_ERR_ROLLBACK;
    }
    return rc;
  }
  UlsecMemClearFree(copy, sizeof(TeskMkItem));
  // Released before notifying, so that the callback runs without these locks held.
  lock.Release();
  NotifyMkChanged(&info, TESK_MK_CHG_REMOVED);
  ULSEC_LOG(ULSEC_LOG_INFO, "Del MK(DomainId=%u, KeyId=%u, KeyType=%u).", domainId, keyId, info.keyType);
  return ULSEC_SUCCESS;
}

// Changes this one key only. Setting a key active leaves other active keys of the domain as they
// are, unlike TeskActivateMk.
uint32_t TeskSetMkStatus(uint32_t domainId, uint32_t keyId, uint8_t status) {
  if (status > TESK_MK_NEW) return ULSEC_ERR_INVALID_ARG;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  TeskMkItem *item = SearchMkByKeyId(g_keystore, domainId, keyId);
  if (item == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot find Key(DomainId=%u, KeyId=%u)", domainId, keyId);
    return ULSEC_ERR_MK_NOT_FOUND;
  }
  // An unchanged status still returns success, but skips the file write and the notification.
  bool changed = item->info.status != status;
  TeskMkInfo info = item->info;
  if (changed) {
    uint8_t old = item->info.status;
    item->info.status = status;
    // The array is sorted again after each status change and before the write. item is used again
    // below, so this relies on the sort moving pointers and not the items' contents.
    UlsecArrQuickSort(g_keystore->mkArray);
    rc = WriteKsfSafety(nullptr, g_keystore);
    if (rc != ULSEC_SUCCESS) {
      item->info.status = old;
      UlsecArrQuickSort(g_keystore->mkArray);
      return rc;
    }
    info.status = status;
  }
  lock.Release();
  if (changed) NotifyMkChanged(&info, StatusChangeCode(status));
  ULSEC_LOG(ULSEC_LOG_INFO, "The MK(DomainId=%u, KeyId=%u)'s status change to %u .", domainId, keyId, status);
  return ULSEC_SUCCESS;
}

// Makes one key the only active key of its domain. The earlier records are kept in saved, which
// serves both the undo and the later notifications.
uint32_t TeskActivateMk(uint32_t domainId, uint32_t keyId) {
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_K);
  std::vector<TeskMkInfo> saved;
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  TeskMkItem *target = SearchMkByKeyId(g_keystore, domainId, keyId);
  if (target == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot find MK(DomainId=%u, KeyId=%u)", domainId, keyId);
    return ULSEC_ERR_MK_NOT_FOUND;
  }
  TeskMkInfo targetInfo = target->info;
  for (int32_t i = 0; i < TeskMkCountLocked(); ++i) {
    TeskMkItem *item = TeskMkAt(i);
    // Skips other domains and keys already inactive, but saves the target whatever its status, so
    // the undo can restore it. With key 1 active, 2 inactive and 3 new, activating 2 saves all
    // three; activating 1 saves only 1 and 3.
    if (item->info.domainId != domainId || (item->info.status == TESK_MK_INACTIVE && item != target)) continue;
    saved.push_back(item->info);
    item->info.status = TESK_MK_INACTIVE;
  }
  target->info.status = TESK_MK_ACTIVE;
  UlsecArrQuickSort(g_keystore->mkArray);
  rc = WriteKsfSafety(nullptr, g_keystore);
  if (rc != ULSEC_SUCCESS) {
    // Items are found by id, since the sort has changed their positions. A missing key turns the
    // result into a rollback error, but the remaining keys are still restored.
    for (const TeskMkInfo &old : saved) {
      TeskMkItem *item = SearchMkByKeyId(g_keystore, old.domainId, old.keyId);
      if (item == nullptr) {
        ULSEC_LOG(ULSEC_LOG_ERROR, "Cannot find key(DomainId=%u, KeyId=%u)", old.domainId, old.keyId);
        rc = ULSEC_ERR_ROLLBACK;
        continue;
      }
      item->info.status = old.status;
    }
    UlsecArrQuickSort(g_keystore->mkArray);
    return rc;
  }
  lock.Release();
  targetInfo.status = TESK_MK_ACTIVE;
  // The newly active key is announced before the deactivated ones, and also when it was active
  // already.
  NotifyMkChanged(&targetInfo, TESK_MK_CHG_ACTIVE);
  ULSEC_LOG(ULSEC_LOG_WARN,
            "The MK(DomainId=%u, KeyId=%u)'s is activated, and other keys of this domain is deactivated.", domainId,
            keyId);
  for (TeskMkInfo &info : saved) {
    // The target is in saved too and has had its notification. The others there were active or new
    // before, so each one reported really changed.
    if (info.keyId == keyId) continue;
    info.status = TESK_MK_INACTIVE;
    NotifyMkChanged(&info, TESK_MK_CHG_INACTIVE);
  }
  return ULSEC_SUCCESS;
}

// Lowering the limit below the current count removes nothing; it only makes further creation and
// registration fail until enough keys are gone.
uint32_t TeskSetMkMaxCount(uint32_t count) {
  if (count == 0 || count > TESK_MAX_MK_COUNT) return ULSEC_ERR_INVALID_ARG;
  TeskLockGuard lock(TESK_LOCK_K);
  g_maxMkCount = count;
  return ULSEC_SUCCESS;
}
