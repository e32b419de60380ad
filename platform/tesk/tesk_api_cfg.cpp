// Domains, key types and the root-key configuration. They live in memory only and are never written to
// the key-store files; every initialisation starts again from the two default domains.
#include <string.h>

#include "tesk_api.h"
#include "tesk_api_internal.h"

namespace {

// Upper limit, itself allowed, for both the root key's validity and a key type's lifetime.
constexpr uint32_t kMaxLifeDays = 1048576;

// Returns the stored entry itself, not a copy: TeskAddDomainKeyTypeEx adds to its keyTypes through
// this pointer. Callers must hold the configuration lock and must not use the pointer after
// releasing it.
TeskCfgDomain *FindDomain(uint32_t domainId) {
  TeskCfgDomain *d = nullptr;
  return SearchDomainKeyTypeCfg(domainId, 0, &d, nullptr) ? d : nullptr;
}

// Reads nothing but its argument, so both setters call it before any role check or lock. Zero is
// refused for both fields, and each upper limit is still accepted.
uint32_t CheckRootKeyCfg(const TeskCfgRootKey *cfg) {
  if (cfg == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (cfg->validity == 0 || cfg->rmkIter == 0 || cfg->rmkIter > TESK_MAX_RMK_ITER) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "'validity' or 'rmkIter' invalid");
    return ULSEC_ERR_INVALID_ARG;
  }
  if (cfg->validity > kMaxLifeDays) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "'validity'(%d) is not correct.", static_cast<int>(cfg->validity));
    return ULSEC_ERR_INVALID_ARG;
  }
  return ULSEC_SUCCESS;
}

}  // namespace

// Argument checks come first, then the role, then the checks that need the lock. Nothing is
// changed until the new entry is inserted, so a refusal leaves the domains as they were.
uint32_t TeskAddDomainEx(const TeskCfgDomainInfo *info) {
  if (info == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (TeskIsPrivacyDomain(info->domainId)) return ULSEC_ERR_PRIVACY_DOMAIN;
  if (info->domainKeyFrom > TESK_MK_GEN_BY_IMPORT) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "'domainKeyFrom' invalid.");
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  // Both locks are needed: the loop reads the master keys and the rest changes the configuration.
  // The other functions here take only the one they need.
  TeskLockGuard lock(TESK_LOCK_KC);
  // Checked after locking, so that what it finds still holds when g_teskCfg and the keys are used
  // below.
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  // Keys can be in the store before their domain is configured, since keys are kept in the files
  // and domains are not. A domain added again after a restart must therefore name the same key
  // origin as its stored keys; otherwise one domain would mix registered and generated keys.
  for (int32_t i = 0; i < TeskMkCountLocked(); ++i) {
    const TeskMkItem *item = TeskMkAt(i);
    if (item->info.domainId == info->domainId && item->info.generateType != info->domainKeyFrom) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "domainKeyFrom error(DomainId=%u, KeyId=%u)", info->domainId, item->info.keyId);
      return ULSEC_ERR_DOMAIN_KEYFROM_CONFLICT;
    }
  }
  // Tested before the duplicate check, so with a full table even an id that already exists answers
  // ULSEC_ERR_DOMAIN_NUM_OVERFLOW.
  if (UlsecArrGetCount(g_teskCfg->domains) >= static_cast<int32_t>(TESK_MAX_DOMAIN_NUM)) {
    return ULSEC_ERR_DOMAIN_NUM_OVERFLOW;
  }
  if (FindDomain(info->domainId) != nullptr) return ULSEC_ERR_DOMAIN_EXIST;
  auto *d = static_cast<TeskCfgDomain *>(UlsecMemAlloc(sizeof(TeskCfgDomain)));
  if (d == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
  d->domainInfo = *info;
  // The caller's text may fill the whole array; the last byte is given up so that desc always
  // ends.
  d->domainInfo.desc[sizeof(d->domainInfo.desc) - 1] = '\0';
  d->keyTypes = UlsecArrInitialize(0, sizeof(TeskCfgKeyType), TESK_MAX_KEYTYPE_NUM, CmpDomainKeyTypeForArr,
                                   UlsecArrStdRemoveElement);
  // The domain array owns d only once the insertion succeeds. Until then both allocations belong
  // to this function, and the key-type array goes first because d holds the only pointer to it.
  if (d->keyTypes == nullptr || UlsecArrAddOrderly(g_teskCfg->domains, d) < 0) {
    d->keyTypes = UlsecArrFinalize(d->keyTypes);
    UlsecMemClearFree(d, sizeof(TeskCfgDomain));
    return ULSEC_ERR_ARRAY;
  }
  ULSEC_LOG(ULSEC_LOG_INFO, "New Domain (ID =%u keysfrom=%u) added.", info->domainId, info->domainKeyFrom);
  return ULSEC_SUCCESS;
}

// Works under the configuration lock alone and touches no master key. Keys of the domain stay in
// the store, and TeskAddDomainEx checks them if the domain is added again.
uint32_t TeskRmvDomainEx(uint32_t domainId) {
  if (TeskIsPrivacyDomain(domainId)) return ULSEC_ERR_PRIVACY_DOMAIN;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_C);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  // The search compares whole elements, so the id is wrapped in an otherwise zeroed one. Binary
  // search relies on the array being sorted, which is why entries are added with
  // UlsecArrAddOrderly.
  TeskCfgDomain key{};
  key.domainInfo.domainId = domainId;
  int32_t index = UlsecArrBinarySearchAt(g_teskCfg->domains, &key);
  if (index < 0) {
    ULSEC_LOG(ULSEC_LOG_WARN, "The domain(Id=%u) not existed", domainId);
    return ULSEC_ERR_DOMAIN_NOT_EXIST;
  }
  UlsecArrRemoveAt(g_teskCfg->domains, index);
  ULSEC_LOG(ULSEC_LOG_INFO, "Domain (ID =%u) deleted", domainId);
  return ULSEC_SUCCESS;
}

uint32_t TeskAddDomainKeyTypeEx(uint32_t domainId, const TeskCfgKeyType *cfg) {
  if (TeskIsPrivacyDomain(domainId)) return ULSEC_ERR_PRIVACY_DOMAIN;
  if (cfg == nullptr) return ULSEC_ERR_INVALID_ARG;
  // Only this one type is accepted and duplicates are refused below, so a second call for the same
  // domain answers ULSEC_ERR_KEYTYPE_EXIST until the type is removed.
  if (cfg->keyType != TESK_KEY_TYPE_ENCRPT_INTEGRITY) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Input keyTypeCfg->keyType(%u) invalid.", cfg->keyType);
    return ULSEC_ERR_INVALID_ARG;
  }
  if (cfg->keyLen == 0 || cfg->keyLen > TESK_MAX_MK_LEN) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Input keyTypeCfg->keyLen invalid. it must not over %u", TESK_MAX_MK_LEN);
    return ULSEC_ERR_INVALID_ARG;
  }
  if (cfg->keyLifeDays == 0 || cfg->keyLifeDays > kMaxLifeDays) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "'KeyLifeDays'(%d) is not proper.", static_cast<int>(cfg->keyLifeDays));
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_C);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  TeskCfgDomain *d = FindDomain(domainId);
  TeskCfgKeyType *existing = nullptr;
  if (d != nullptr && SearchDomainKeyTypeCfg(domainId, cfg->keyType, nullptr, &existing)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The KeyType(DomainId=%u, KeyType=%u) already exist.", domainId, cfg->keyType);
    return ULSEC_ERR_KEYTYPE_EXIST;
  }
  if (d == nullptr) return ULSEC_ERR_DOMAIN_NOT_EXIST;
  if (UlsecArrGetCount(d->keyTypes) >= static_cast<int32_t>(TESK_MAX_KEYTYPE_NUM)) {
    return ULSEC_ERR_KEYTYPE_NUM_OVERFLOW;
  }
  // The array keeps a heap copy, so the caller's struct may go away after the call. If the
  // insertion fails, the copy is still owned here and must be freed.
  auto *kt = static_cast<TeskCfgKeyType *>(UlsecBuffClone(cfg, sizeof(TeskCfgKeyType)));
  if (kt == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
  if (UlsecArrAddOrderly(d->keyTypes, kt) < 0) {
    UlsecMemFree(kt);
    return ULSEC_ERR_ARRAY;
  }
  ULSEC_LOG(ULSEC_LOG_INFO, "Domain keytype (domainID =%u, keytype =%u) added ", domainId, cfg->keyType);
  return ULSEC_SUCCESS;
}

uint32_t TeskRmvDomainKeyTypeEx(uint32_t domainId, uint16_t keyType) {
  if (TeskIsPrivacyDomain(domainId)) return ULSEC_ERR_PRIVACY_DOMAIN;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_C);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  TeskCfgDomain *d = FindDomain(domainId);
  if (d == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The Domain(Id=%u) not exist.", domainId);
    return ULSEC_ERR_DOMAIN_NOT_EXIST;
  }
  TeskCfgKeyType key{};
  key.keyType = keyType;
  // The same search by a partly filled element as in TeskRmvDomainEx, but in the domain's own
  // key-type array.
  int32_t index = UlsecArrBinarySearchAt(d->keyTypes, &key);
  if (index < 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The KeyType(DomainId=%u, KeyType=%u) not exist.", domainId, keyType);
    return ULSEC_ERR_KEYTYPE_NOT_EXIST;
  }
  UlsecArrRemoveAt(d->keyTypes, index);
  ULSEC_LOG(ULSEC_LOG_INFO, "Domain keytype (domainID =%u, keytype =%u) deleted.", domainId, keyType);
  return ULSEC_SUCCESS;
}

// Failure is -1 and not a result code, because 0 and above are counts.
int32_t TeskGetDomainCount(void) {
  if (!CanUseTesk()) return -1;
  TeskLockGuard lock(TESK_LOCK_C);
  if (CheckMemoryKeystoreAndCfg() != ULSEC_SUCCESS) return -1;
  return UlsecArrGetCount(g_teskCfg->domains);
}

// The lock is released between calls, so an index is good only while no domain is added or
// removed; a caller walking the list can skip or repeat an entry if that happens.
uint32_t TeskGetDomain(int32_t index, TeskCfgDomainInfo *infoOut) {
  if (index < 0 || infoOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_C);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  // The upper bound can be tested only under the lock, since the count may change before it is
  // taken.
  if (index >= UlsecArrGetCount(g_teskCfg->domains)) return ULSEC_ERR_INVALID_ARG;
  *infoOut = static_cast<const TeskCfgDomain *>(UlsecArrGetAt(g_teskCfg->domains, index))->domainInfo;
  return ULSEC_SUCCESS;
}

// Sets the default, not the configuration in use, which is g_teskCfg->rkCfg. It asks for neither a
// role nor a loaded key store, so it can be called before initialisation.
uint32_t TeskSetDefaultRootKeyCfg(const TeskCfgRootKey *cfg) {
  uint32_t rc = CheckRootKeyCfg(cfg);
  if (rc != ULSEC_SUCCESS) return rc;
  g_teskDefaultRkCfg = *cfg;
  ULSEC_LOG(ULSEC_LOG_INFO, "New Default Rootkey Config set.");
  return ULSEC_SUCCESS;
}

// Replaces the configuration in memory only; the attributes of the present root key, as
// TeskGetRootKeyInfo reports them, are not changed here.
uint32_t TeskSetRootKeyCfg(const TeskCfgRootKey *cfg) {
  uint32_t rc = CheckRootKeyCfg(cfg);
  if (rc != ULSEC_SUCCESS) return rc;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_C);
  rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  g_teskCfg->rkCfg = *cfg;
  ULSEC_LOG(ULSEC_LOG_INFO, "New Rootkey Config set.");
  return ULSEC_SUCCESS;
}

uint32_t TeskGetRootKeyCfg(TeskCfgRootKey *cfgOut) {
  if (cfgOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_C);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  // On failure the caller's struct is left untouched.
  if (rc == ULSEC_SUCCESS) *cfgOut = g_teskCfg->rkCfg;
  return rc;
}

// Reports the root key in the key store, not the configured values, and so takes the key-store
// lock where TeskGetRootKeyCfg takes the configuration lock.
uint32_t TeskGetRootKeyInfo(TeskRkAttributes *attrOut) {
  if (attrOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc == ULSEC_SUCCESS) *attrOut = g_keystore->rkAttr;
  return rc;
}

// Only the role is checked here. No lock is taken around the call, and the entropy is passed on
// unchecked.
uint32_t TeskUpdateRootKey(const uint8_t *entropy, uint32_t entropyLen) {
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  return UpdateRootKey(entropy, entropyLen);
}
