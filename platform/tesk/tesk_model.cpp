// The key store in memory: component state, configuration, snapshots and master-key arrays.
#include <string.h>

#include "cac.h"
#include "tesk_ksf.h"

// Keeps the component's state, configuration and current key store in globals and gives the rest
// of the component its operations on them. TeskSysPrepare has to run first: it drops what an
// earlier start left, then sets up file names, key mask and default domains, while g_keystore
// stays null until it is filled elsewhere. Keys live in a sorted array inside a snapshot, masked
// on insertion and unmasked only into a caller's buffer. The functions that work on the globals
// mostly take no lock, so their callers have to hold it.
TeskSys g_teskSys = {};
TeskCfg *g_teskCfg = nullptr;
// The current snapshot. An import exchanges the pointer as a whole, so an item pointer taken from
// it must not be kept beyond the lock.
TeskKsfSnapshot *g_keystore = nullptr;
// AddMkToArray refuses a new key once the array holds this many.
uint32_t g_maxMkCount = TESK_MAX_MK_COUNT;
uint16_t g_ksfVersion = 2;
TeskCfgRootKey g_teskDefaultRkCfg = {3650, 10000, {}};

namespace {

// Compares and does not subtract: for the unsigned ids 1 and 3,000,000,000 the difference wraps to
// 1,294,967,297 and would make the smaller one look larger.
template <typename T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Releases the inner key-type array before the domain that points to it. A negative size counts as
// 0, since the cast would otherwise turn it into a huge one.
void OnRemoveDomain(void *element, int32_t size) {
  auto *d = static_cast<TeskCfgDomain *>(element);
  if (d != nullptr) d->keyTypes = UlsecArrFinalize(d->keyTypes);
  UlsecMemClearFree(element, size > 0 ? static_cast<size_t>(size) : 0);
}

// Ownership moves step by step: the key type belongs to the domain once added to keyTypes, and the
// domain to cfg once added to domains. Each error branch frees what has not been handed over yet.
uint32_t AddDefaultDomain(TeskCfg *cfg, uint32_t id, uint8_t keyFrom, const char *desc) {
  auto *d = static_cast<TeskCfgDomain *>(UlsecMemAlloc(sizeof(TeskCfgDomain)));
  if (d == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
  d->domainInfo.domainId = id;
  d->domainInfo.domainKeyFrom = keyFrom;
  strncpy(d->domainInfo.desc, desc, sizeof(d->domainInfo.desc) - 1);
  d->keyTypes = UlsecArrInitialize(0, sizeof(TeskCfgKeyType), TESK_MAX_KEYTYPE_NUM, CmpDomainKeyTypeForArr,
                                   UlsecArrStdRemoveElement);
  auto *kt = static_cast<TeskCfgKeyType *>(UlsecMemAlloc(sizeof(TeskCfgKeyType)));
  // Both allocations are checked together, so one branch cleans up whichever of them succeeded.
  if (d->keyTypes == nullptr || kt == nullptr) {
    UlsecMemFree(kt);
    OnRemoveDomain(d, sizeof(TeskCfgDomain));
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  *kt = TeskCfgKeyType{TESK_KEY_TYPE_ENCRPT_INTEGRITY, 32, 180, {}};
  if (UlsecArrAddOrderly(d->keyTypes, kt) < 0) {
    UlsecMemFree(kt);
    OnRemoveDomain(d, sizeof(TeskCfgDomain));
    return ULSEC_ERR_ARRAY;
  }
  // The key type now belongs to d, so OnRemoveDomain releases both on failure.
  if (UlsecArrAddOrderly(cfg->domains, d) < 0) {
    OnRemoveDomain(d, sizeof(TeskCfgDomain));
    return ULSEC_ERR_ARRAY;
  }
  return ULSEC_SUCCESS;
}

}  // namespace

// The array holds pointers, so a and b point to pointers. Order is domain, key type, status. The
// key id takes no part, so a search by id has to scan the array, and two keys may compare equal
// without being the same key.
int CompareMkForArr(const void *a, const void *b) {
  const auto *x = *static_cast<const TeskMkItem *const *>(a);
  const auto *y = *static_cast<const TeskMkItem *const *>(b);
  if (int c = Cmp(x->info.domainId, y->info.domainId); c != 0) return c;
  if (int c = Cmp(x->info.keyType, y->info.keyType); c != 0) return c;
  return Cmp(x->info.status, y->info.status);
}

int CompareDomainForArr(const void *a, const void *b) {
  return Cmp((*static_cast<const TeskCfgDomain *const *>(a))->domainInfo.domainId,
             (*static_cast<const TeskCfgDomain *const *>(b))->domainInfo.domainId);
}

int CmpDomainKeyTypeForArr(const void *a, const void *b) {
  return Cmp((*static_cast<const TeskCfgKeyType *const *>(a))->keyType,
             (*static_cast<const TeskCfgKeyType *const *>(b))->keyType);
}

// Called by the array for an element it drops; wipes the whole item, key included, whatever size
// is passed.
void OnRemoveMkArr(void *element, int32_t) { UlsecMemClearFree(element, sizeof(TeskMkItem)); }

uint32_t MakeDomainDefaultCfg(TeskCfg *cfg) {
  if (cfg == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (cfg->domains == nullptr) {
    cfg->domains = UlsecArrInitialize(0, sizeof(TeskCfgDomain), 16, CompareDomainForArr, OnRemoveDomain);
    if (cfg->domains == nullptr) return ULSEC_ERR_DEFAULT_CFG;
  }
  if (AddDefaultDomain(cfg, 0, TESK_MK_GEN_BY_INNER, "Generate MK by TESK") != ULSEC_SUCCESS ||
      AddDefaultDomain(cfg, 1, TESK_MK_GEN_BY_IMPORT, "Register MK by APP") != ULSEC_SUCCESS) {
    // Clears the domains together, so that domain 0 does not remain alone when adding domain 1
    // fails.
    UlsecArrRemoveAll(cfg->domains);
    ULSEC_LOG(ULSEC_LOG_ERROR, "Make DefaultCfg4Domain fail.");
    return ULSEC_ERR_DEFAULT_CFG;
  }
  return ULSEC_SUCCESS;
}

// mkArray has to start out null: AddMkToArray creates the array when it finds none.
TeskKsfSnapshot *TeskNewSnapshot(void) {
  return static_cast<TeskKsfSnapshot *>(UlsecMemAlloc(sizeof(TeskKsfSnapshot)));
}

// Finalizing the array frees its items through OnRemoveMkArr. fileName is not released, as another
// snapshot may share it.
void TeskFreeSnapshot(TeskKsfSnapshot *s) {
  if (s == nullptr) return;
  s->mkArray = UlsecArrFinalize(s->mkArray);
  UlsecMemClearFree(s, sizeof(*s));
}

// Sets each pointer to null after freeing it, so it can run repeatedly; TeskSysPrepare calls it at
// the start and again on failure. The state field is left alone.
void FreeGlobalMem(void) {
  TeskFreeSnapshot(g_keystore);
  g_keystore = nullptr;
  if (g_teskCfg != nullptr) {
    g_teskCfg->domains = UlsecArrFinalize(g_teskCfg->domains);
    UlsecMemClearFree(g_teskCfg, sizeof(TeskCfg));
    g_teskCfg = nullptr;
  }
  for (auto &name : g_teskSys.ksfName.keyStoreFile) {
    UlsecMemFree(name);
    name = nullptr;
  }
}

// names must not be g_teskSys.ksfName itself, whose strings are freed before the new ones are
// cloned. On success the state is still TESK_STATE_STARTING, so CheckMemoryKeystoreAndCfg refuses
// until it is set to running.
uint32_t TeskSysPrepare(uint32_t role, const TeskKsfName *names) {
  if (names == nullptr || names->keyStoreFile[0] == nullptr || names->keyStoreFile[1] == nullptr ||
      role > TESK_ROLE_MASTER) {
    return ULSEC_ERR_INVALID_ARG;
  }
  FreeGlobalMem();
  g_teskSys.state = TESK_STATE_STARTING;
  g_teskSys.role = role;
  g_teskSys.maxMkLen = TESK_MAX_MK_LEN;
  g_teskSys.ksfName.keyStoreFile[0] = UlsecStringClone(names->keyStoreFile[0]);
  g_teskSys.ksfName.keyStoreFile[1] = UlsecStringClone(names->keyStoreFile[1]);
  if (g_teskSys.ksfName.keyStoreFile[0] == nullptr || g_teskSys.ksfName.keyStoreFile[1] == nullptr) {
    FreeGlobalMem();
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  // A new mask makes keys masked under the old one unreadable, so the old key store has to be gone
  // by now.
  if (CacRandom(g_teskSys.mkMask, sizeof(g_teskSys.mkMask)) != ULSEC_SUCCESS) {
    FreeGlobalMem();
    return ULSEC_ERR_RANDOM;
  }
  g_teskCfg = static_cast<TeskCfg *>(UlsecMemAlloc(sizeof(TeskCfg)));
  if (g_teskCfg == nullptr) {
    FreeGlobalMem();
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  g_teskCfg->rkCfg = g_teskDefaultRkCfg;
  g_teskCfg->expiredMkGraceDays = 60;
  uint32_t rc = MakeDomainDefaultCfg(g_teskCfg);
  if (rc != ULSEC_SUCCESS) FreeGlobalMem();
  return rc;
}

TeskMkItem *SearchMkByKeyId(const TeskKsfSnapshot *s, uint32_t domainId, uint32_t keyId) {
  if (s == nullptr) return nullptr;
  for (int32_t i = UlsecArrGetCount(s->mkArray) - 1; i >= 0; --i) {
    auto *item = static_cast<TeskMkItem *>(UlsecArrGetAt(s->mkArray, i));
    if (item != nullptr && item->info.domainId == domainId && item->info.keyId == keyId) return item;
  }
  return nullptr;
}

// Takes ownership of item only on success. On an error the caller still owns it, with the key in
// plain form as before the call. A key is a duplicate when domain and key id match, even if its
// type or status differs.
uint32_t AddMkToArray(TeskKsfSnapshot *s, TeskMkItem *item) {
  if (s == nullptr || item == nullptr || item->keyLen > TESK_MK_KEY_CAPACITY) return ULSEC_ERR_INVALID_ARG;
  if (s->mkArray == nullptr) {
    s->mkArray = UlsecArrInitialize(0, sizeof(TeskMkItem), 16, CompareMkForArr, OnRemoveMkArr);
    if (s->mkArray == nullptr) return ULSEC_ERR_ARRAY;
  }
  int32_t count = UlsecArrGetCount(s->mkArray);
  if (count >= 0 && static_cast<uint32_t>(count) >= g_maxMkCount) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "MkNum(%d) cannot over %u", count, g_maxMkCount);
    return ULSEC_ERR_MK_NUM_OVERFLOW;
  }
  if (SearchMkByKeyId(s, item->info.domainId, item->info.keyId) != nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The MK(Domain=%u, KeyId=%u) exist.", item->info.domainId, item->info.keyId);
    return ULSEC_ERR_MK_DUPLICATE;
  }
  // Masks the key in place. XOR with the same mask undoes itself: 0x5a with 0x3c gives 0x66, and
  // 0x66 with 0x3c gives 0x5a again. Hence the same call restores the key when the insertion
  // fails.
  UlsecXor(item->key, item->keyLen, g_teskSys.mkMask, TESK_MK_MASK_LEN, item->key, item->keyLen);
  if (UlsecArrAddOrderly(s->mkArray, item) < 0) {
    UlsecXor(item->key, item->keyLen, g_teskSys.mkMask, TESK_MK_MASK_LEN, item->key, item->keyLen);
    return ULSEC_ERR_ARRAY;
  }
  return ULSEC_SUCCESS;
}

// Leaves the stored key masked. out needs room for keyLen bytes and receives the plain key, so the
// caller has to wipe it.
void TeskUnmaskKey(const TeskMkItem *item, uint8_t *out) {
  UlsecXor(item->key, item->keyLen, g_teskSys.mkMask, TESK_MK_MASK_LEN, out, item->keyLen);
}

// Call it with the key-store lock held, as export and import do; otherwise the pointers checked
// here could change before they are used.
uint32_t CheckMemoryKeystoreAndCfg(void) {
  if (g_teskSys.state != TESK_STATE_RUNNING) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "TESK not running.");
    return ULSEC_ERR_NOT_RUNNING;
  }
  if (g_keystore == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "KeyStore memory do not exist.");
    return ULSEC_ERR_KEYSTORE_MISSING;
  }
  if (g_teskCfg == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The config memory does not exist");
    return ULSEC_ERR_CFG_MISSING;
  }
  return ULSEC_SUCCESS;
}

// With keyTypeOut null, only the domain is looked up. When the domain exists but the key type does
// not, the result is false although domainOut has been set. The returned pointers still belong to
// g_teskCfg.
bool SearchDomainKeyTypeCfg(uint32_t domainId, uint16_t keyType, TeskCfgDomain **domainOut,
                            TeskCfgKeyType **keyTypeOut) {
  if (g_teskCfg == nullptr) return false;
  // The binary search compares through CompareDomainForArr, which reads only the id, so the other
  // fields of the search key can stay zero.
  TeskCfgDomain key{};
  key.domainInfo.domainId = domainId;
  auto *d = static_cast<TeskCfgDomain *>(UlsecArrBinarySearch(g_teskCfg->domains, &key));
  if (d == nullptr) return false;
  if (domainOut != nullptr) *domainOut = d;
  if (keyTypeOut == nullptr) return true;
  TeskCfgKeyType ktKey{};
  ktKey.keyType = keyType;
  auto *kt = static_cast<TeskCfgKeyType *>(UlsecArrBinarySearch(d->keyTypes, &ktKey));
  if (kt == nullptr) return false;
  *keyTypeOut = kt;
  return true;
}

// which 1 asks for the smallest key id of the domain and 2 for the largest: ids 7, 3, 9 give 3 or
// 9. A caller that already holds the lock passes takeLock false. idOut is left unchanged when the
// domain has no key.
uint32_t GetEndMkId(bool takeLock, uint32_t domainId, uint32_t *idOut, uint32_t which) {
  if (idOut == nullptr || (which != 1 && which != 2)) return ULSEC_ERR_INVALID_ARG;
  if (takeLock) UlsecThreadLockById(ULSEC_LOCK_KEYSTORE);
  bool found = false;
  uint32_t best = 0;
  const UlsecArray *arr = g_keystore != nullptr ? g_keystore->mkArray : nullptr;
  for (int32_t i = 0; i < UlsecArrGetCount(arr); ++i) {
    auto *item = static_cast<const TeskMkItem *>(UlsecArrGetAt(arr, i));
    if (item->info.domainId != domainId) {
      if (found) break;  // sorted by domain: the domain's run is over
      continue;
    }
    // The first hit is taken without comparing; against the starting 0, no id could ever be the
    // smaller one.
    if (!found || (which == 1 ? item->info.keyId < best : item->info.keyId > best)) best = item->info.keyId;
    found = true;
  }
  if (takeLock) UlsecThreadUnlockById(ULSEC_LOCK_KEYSTORE);
  if (!found) return ULSEC_ERR_MK_NOT_FOUND;
  *idOut = best;
  return ULSEC_SUCCESS;
}

// The payload is the info as it lies in memory, followed by the 4-byte change code in host order.
// It carries no key bytes.
void NotifyMkChanged(const TeskMkInfo *info, uint32_t changeCode) {
  if (info == nullptr) return;
  uint8_t payload[sizeof(TeskMkInfo) + 4];
  memcpy(payload, info, sizeof(TeskMkInfo));
  memcpy(payload + sizeof(TeskMkInfo), &changeCode, 4);
  UlsecNotify(ULSEC_TESK_NTF_MK_CHANGED, payload, sizeof(payload));
}
