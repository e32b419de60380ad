// Key-store maintenance: the check and repair of both files, key-store copies of all keys or of one
// domain, update counters, secure erase and a new in-memory key mask.
#include <string.h>

#include "cac.h"
#include "tesk_api.h"
#include "tesk_api_internal.h"
#include "ulsec_hostfile.h"

namespace {

// Raises the key limit for a complete read of a file and restores it, with the loaded store's version.
class FullReadScope {
 public:
  FullReadScope() : limit_(g_maxMkCount), version_(g_ksfVersion) { g_maxMkCount = TESK_MAX_MK_COUNT; }
  ~FullReadScope() {
    g_maxMkCount = limit_;
    g_ksfVersion = version_;
  }
  FullReadScope(const FullReadScope &) = delete;
  FullReadScope &operator=(const FullReadScope &) = delete;

 private:
  uint32_t limit_;
  uint16_t version_;
};

class ProcLockGuard {
 public:
  ProcLockGuard() { UlsecProcLockById(ULSEC_PROC_LOCK_KEYSTORE); }
  ~ProcLockGuard() { UlsecProcUnlockById(ULSEC_PROC_LOCK_KEYSTORE); }
  ProcLockGuard(const ProcLockGuard &) = delete;
  ProcLockGuard &operator=(const ProcLockGuard &) = delete;
};

void NotifyName(uint32_t code, const char *name) {
  UlsecNotify(code, name, name == nullptr ? 0 : strlen(name) + 1);
}

uint32_t WriteUnderNewRootKey(TeskKsfSnapshot *snapshot, const char *fileName) {
  TeskKsfRk rk;
  UlsecWipeGuard wipe(&rk, sizeof(rk));
  uint32_t rc = CreateRootKey(nullptr, &rk);
  if (rc == ULSEC_SUCCESS) rc = WriteKsf(snapshot, fileName, &rk);
  ULSEC_LOG(rc == ULSEC_SUCCESS ? ULSEC_LOG_INFO : ULSEC_LOG_ERROR, "GenKsf()=%u", rc);
  return rc;
}

}  // namespace

uint32_t TeskCheckKeyStore(uint32_t rewrite, uint64_t *rewriteErrOut) {
  if (rewrite == 1 && rewriteErrOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (rewriteErrOut != nullptr) *rewriteErrOut = 0;
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_K);
  ProcLockGuard procLock;
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return ULSEC_ERR_NOT_RUNNING;
  const char *names[2] = {g_teskSys.ksfName.keyStoreFile[0], g_teskSys.ksfName.keyStoreFile[1]};
  bool failed[2] = {false, false};
  int source = -1;
  uint32_t result = ULSEC_SUCCESS;
  {
    FullReadScope full;
    for (int i = 0; i < 2; ++i) {
      TeskKsfSnapshot *snap = TeskNewSnapshot();
      if (snap == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
      uint32_t readRc = ReadKsf(names[i], snap);
      TeskFreeSnapshot(snap);
      if (readRc == ULSEC_SUCCESS) {
        if (source < 0) source = i;
        continue;
      }
      failed[i] = true;
      result = readRc;
      if (rewrite != 1) NotifyName(ULSEC_TESK_NTF_ONE_KSF_CORRUPT, names[i]);
    }
  }
  if (rewrite == 1 && (failed[0] || failed[1])) {
    if (source >= 0) {
      for (int i = 0; i < 2; ++i) {
        if (!failed[i] || UlsecCopyFile(names[source], names[i])) continue;
        ULSEC_LOG(ULSEC_LOG_ERROR, "copy file fail.");
        NotifyName(ULSEC_TESK_NTF_ONE_KSF_CORRUPT, names[i]);
        *rewriteErrOut = ULSEC_ERR_COPY_FILE;
      }
    } else {
      TeskKsfRk rk;
      UlsecWipeGuard wipe(&rk, sizeof(rk));
      uint32_t rkRc = CreateRootKey(nullptr, &rk);
      if (rkRc != ULSEC_SUCCESS) {
        *rewriteErrOut = rkRc;
      } else {
        for (const char *name : names) {
          uint32_t wrc = WriteKsf(g_keystore, name, &rk);
          if (wrc == ULSEC_SUCCESS) continue;
          uint64_t code = wrc;
          UlsecNotify(ULSEC_TESK_NTF_WRI_KEY_STORE_FAIL, &code, sizeof(code));
          *rewriteErrOut = wrc;
        }
      }
    }
  }
  return result;
}

uint32_t TeskGenerateKsfAll(const char *fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    ULSEC_LOG(ULSEC_LOG_ERROR, "para of 'keystoreFile' is null-string");
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  return WriteUnderNewRootKey(g_keystore, fileName);
}

uint32_t TeskGenerateKsfByDomain(uint32_t domainId, const char *fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    ULSEC_LOG(ULSEC_LOG_ERROR, "para of 'keystoreFile' is null-string");
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc != ULSEC_SUCCESS) return rc;
  TeskKsfSnapshot *part = TeskNewSnapshot();
  if (part == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
  part->rkAttr = g_keystore->rkAttr;
  part->mkArray = UlsecArrInitialize(0, sizeof(TeskMkItem), 16, CompareMkForArr, OnRemoveMkArr);
  rc = part->mkArray == nullptr ? ULSEC_ERR_ARRAY : ULSEC_SUCCESS;
  for (int32_t i = 0; rc == ULSEC_SUCCESS && i < TeskMkCountLocked(); ++i) {
    const TeskMkItem *item = TeskMkAt(i);
    if (item->info.domainId != domainId) continue;
    auto *copy = static_cast<TeskMkItem *>(UlsecBuffClone(item, sizeof(TeskMkItem)));  // stays masked
    if (copy == nullptr) {
      rc = ULSEC_ERR_MEMORY_ALLOC;
      break;
    }
    UlsecArrAdd(part->mkArray, copy);
  }
  if (rc == ULSEC_SUCCESS && UlsecArrIsEmpty(part->mkArray)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Can not finde the keys in Domain :%u .", domainId);
    rc = ULSEC_ERR_MK_NOT_FOUND;
  }
  if (rc == ULSEC_SUCCESS) rc = WriteUnderNewRootKey(part, fileName);
  TeskFreeSnapshot(part);
  return rc;
}

uint32_t TeskGetUpdateNumFromMem(uint32_t *counterOut) {
  if (counterOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  if (rc == ULSEC_SUCCESS) *counterOut = g_keystore->updateCounter;
  return rc;
}

uint32_t TeskGetUpdateNumFromFile(const char *fileName, uint32_t *counterOut) {
  if (fileName == nullptr || counterOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_K);
  if (g_teskSys.state != TESK_STATE_RUNNING) return ULSEC_ERR_NOT_RUNNING;
  ProcLockGuard procLock;
  TeskKsfSnapshot *snap = TeskNewSnapshot();
  if (snap == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
  uint32_t rc;
  {
    FullReadScope full;
    rc = ReadKsf(fileName, snap);
  }
  if (rc == ULSEC_SUCCESS) *counterOut = snap->updateCounter;
  TeskFreeSnapshot(snap);
  return rc;
}

uint32_t TeskSecureEraseKeystore(void) {
  if (!CanManageTesk()) return ULSEC_ERR_ROLE;
  {
    TeskLockGuard lock(TESK_LOCK_K);
    ProcLockGuard procLock;
    if (g_teskSys.state != TESK_STATE_RUNNING) return ULSEC_ERR_NOT_RUNNING;
    bool ok = true;
    for (const char *name : g_teskSys.ksfName.keyStoreFile) ok = UlsecDeleteFileSafe(name) && ok;
    if (!ok) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "UlsecDeleteFileSafe fail.");
      return ULSEC_FAILURE;
    }
  }
  TeskLockGuard lock(TESK_LOCK_KC);
  ULSEC_LOG(ULSEC_LOG_INFO, "Erase keystore.");
  FreeGlobalMem();
  g_teskSys.state = TESK_STATE_NONE;
  return ULSEC_SUCCESS;
}

void TeskRefreshMkMaskEx(void) {
  if (!CanUseTesk()) return;
  TeskLockGuard lock(TESK_LOCK_K);
  if (CheckMemoryKeystoreAndCfg() != ULSEC_SUCCESS) return;
  uint8_t mask[TESK_MK_MASK_LEN];
  UlsecWipeGuard wipe(mask, sizeof(mask));
  if (CacRandom(mask, sizeof(mask)) != ULSEC_SUCCESS) return;
  // Each key goes from the old mask to the new one without being left plain in the array.
  uint8_t delta[TESK_MK_MASK_LEN];
  UlsecWipeGuard wipeDelta(delta, sizeof(delta));
  UlsecXor(g_teskSys.mkMask, sizeof(delta), mask, sizeof(mask), delta, sizeof(delta));
  for (int32_t i = 0; i < TeskMkCountLocked(); ++i) {
    TeskMkItem *item = TeskMkAt(i);
    UlsecXor(item->key, item->keyLen, delta, sizeof(delta), item->key, item->keyLen);
  }
  memcpy(g_teskSys.mkMask, mask, sizeof(mask));
}
