// The interface's life cycle and the base layer's initialisation around it.
#include <string.h>

#include "cac.h"
#include "tesk_api.h"
#include "tesk_api_internal.h"

// Only the lock layer's status is tested here, not g_teskSys.state, so a caller that needs the
// running state tests it again once it holds the locks, as TeskResetEx does.
bool CanUseTesk(void) {
  if (GetLockStatus() != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "TESK not running.");
    return false;
  }
  return true;
}

// Stricter than CanUseTesk: the role must be master as well. TeskSetRoleType can change that role
// while the component runs, so the answer may differ between two calls.
bool CanManageTesk(void) {
  if (GetLockStatus() != 1 || g_teskSys.role != TESK_ROLE_MASTER) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Operation can only be done by Master.");
    return false;
  }
  return true;
}

// Both bounds belong to the range.
bool TeskIsPrivacyDomain(uint32_t domainId) {
  return domainId >= TESK_PRIVACY_DOMAIN_MIN && domainId <= TESK_PRIVACY_DOMAIN_MAX;
}

// Call with the key-store lock held. A missing store counts as empty, so loops over the count
// simply don't run.
int32_t TeskMkCountLocked(void) { return g_keystore != nullptr ? UlsecArrGetCount(g_keystore->mkArray) : 0; }

// Hands out the array's own item, not a copy: callers change its status through the pointer, and
// may use it only while the lock is held and the item stays in the array.
TeskMkItem *TeskMkAt(int32_t index) {
  return g_keystore != nullptr ? static_cast<TeskMkItem *>(UlsecArrGetAt(g_keystore->mkArray, index)) : nullptr;
}

// Gives the position that UlsecArrRemoveAt needs, where SearchMkByKeyId gives a pointer. With no
// keys the loop starts at -1 and falls through to the -1 result.
int32_t TeskMkIndex(uint32_t domainId, uint32_t keyId) {
  for (int32_t i = TeskMkCountLocked() - 1; i >= 0; --i) {
    const TeskMkItem *item = TeskMkAt(i);
    if (item != nullptr && item->info.domainId == domainId && item->info.keyId == keyId) return i;
  }
  return -1;
}

namespace {

// The caller holds both locks. Starting is allowed from the none and failed states, so a failed
// start can be tried again without finalizing first.
uint32_t InitializeLocked(uint32_t role, const TeskKsfName *names) {
  if (g_teskSys.state == TESK_STATE_RUNNING || g_teskSys.state == TESK_STATE_STARTING) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "TESK is running, cannot be Initialize before finalize.");
    return ULSEC_ERR_ALREADY_RUNNING;
  }
  // Comes before anything is loaded, so a failure here has nothing to free and leaves the state as
  // it was.
  if (CacInitRng() != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "rng initialize failed.");
    return ULSEC_ERR_RNG_INIT;
  }
  uint32_t rc = TeskSysPrepare(role, names);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "LoadDataEx() fail. ErrCode = %u", rc);
    g_teskSys.state = TESK_STATE_FAILED;
    return rc;
  }
  uint32_t loaded = ReadKsfSafety();
  if (loaded != ULSEC_SUCCESS) ULSEC_LOG(ULSEC_LOG_ERROR, "[TESK] ReadKsfSafety() = %u.", loaded);
  // An incomplete read is not fatal: the component runs with what was loaded, and the code is
  // handed back at the end instead of success.
  if (loaded != ULSEC_SUCCESS && loaded != ULSEC_ERR_MK_READ_INCOMPLETE) {
    FreeGlobalMem();
    ULSEC_LOG(ULSEC_LOG_ERROR, "LoadDataEx() fail. ErrCode = %u", loaded);
    g_teskSys.state = TESK_STATE_FAILED;
    return loaded;
  }
  // Version 1 files are rewritten as version 2 before the state becomes running; if that write
  // fails, the loaded data is dropped.
  if (g_ksfVersion == 1 && KsfWriteAsV2() != ULSEC_SUCCESS) {
    FreeGlobalMem();
    g_teskSys.state = TESK_STATE_FAILED;
    return ULSEC_FAILURE;
  }
  g_teskSys.state = TESK_STATE_RUNNING;
  return loaded;
}

}  // namespace

uint32_t TeskInitializeEx(uint32_t role, const TeskKsfName *ksfName, uint32_t, uint32_t, bool takeLock) {
  if (ksfName == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (role > TESK_ROLE_MASTER) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "RoleType is wrong Pls reset the role type");
    return ULSEC_ERR_ROLE;
  }
  if (ksfName->keyStoreFile[0] == nullptr || ksfName->keyStoreFile[1] == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The %d KSF name must be all-provided.", 2);
    return ULSEC_ERR_INVALID_ARG;
  }
  // With takeLock false the flags are 0 and the guard neither locks nor unlocks, which suits a
  // caller already holding both locks.
  TeskLockGuard lock(takeLock ? uint32_t{TESK_LOCK_KC} : 0u);
  return InitializeLocked(role, ksfName);
}

uint32_t TeskFinalizeEx(void) {
  TeskLockGuard lock(TESK_LOCK_KC);
  FreeGlobalMem();
  g_teskSys.state = TESK_STATE_NONE;
  return ULSEC_SUCCESS;
}

uint32_t TeskResetEx(void) {
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  TeskLockGuard lock(TESK_LOCK_KC);
  if (g_teskSys.state != TESK_STATE_RUNNING) return ULSEC_ERR_NOT_RUNNING;
  // The names are cloned because FreeGlobalMem runs before InitializeLocked needs them.
  char *names[2] = {UlsecStringClone(g_teskSys.ksfName.keyStoreFile[0]),
                    UlsecStringClone(g_teskSys.ksfName.keyStoreFile[1])};
  uint32_t rc;
  if (names[0] == nullptr || names[1] == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "copy memory fail.");
    rc = ULSEC_ERR_MEMORY_COPY;
  } else {
    uint32_t role = g_teskSys.role;
    FreeGlobalMem();
    // Without this, InitializeLocked would answer "already running" after the memory had been
    // freed.
    g_teskSys.state = TESK_STATE_NONE;
    TeskKsfName copy{{names[0], names[1]}};
    rc = InitializeLocked(role, &copy);
  }
  UlsecMemFree(names[0]);
  UlsecMemFree(names[1]);
  return rc;
}

uint32_t TeskSetRoleType(uint32_t role) {
  if (!CanUseTesk()) return ULSEC_ERR_NOT_READY;
  if (role > TESK_ROLE_MASTER) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "RoleType is wrong Pls reset the role type");
    return ULSEC_ERR_ROLE;
  }
  g_teskSys.role = role;
  return ULSEC_SUCCESS;
}

uint32_t UlsecInitializeEx(uint32_t role, const TeskKsfName *files, uint32_t reserved1, uint32_t reserved2) {
  if (g_cbbFuncRegState != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "ULSEC Callback Function is not Registered Yet.");
    return ULSEC_ERR_NOT_READY;
  }
  UlsecCheckCpuEndianMode();
  // The locks must exist before TeskInitializeEx takes them.
  uint32_t rc = UlsecInitializeLock();
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "InitializeLock() = %u.", rc);
    return rc;
  }
  rc = TeskInitializeEx(role, files, reserved1, reserved2, true);
  switch (rc) {
    case ULSEC_SUCCESS:
      ULSEC_LOG(ULSEC_LOG_INFO, "ULSEC CBB Initialized successful.");
      return rc;
    case ULSEC_ERR_MK_READ_INCOMPLETE:
      ULSEC_LOG(ULSEC_LOG_WARN, "ULSEC CBB Initialized but MKs are not read complete.");
      return rc;
    // Kept apart from the default case, which finalizes: a second start must not tear down the
    // running instance.
    case ULSEC_ERR_ALREADY_RUNNING:
      ULSEC_LOG(ULSEC_LOG_WARN, "ULSEC CBB Initialized already.");
      return rc;
    default: {
      uint32_t fin = UlsecFinalizeEx();
      ULSEC_LOG(ULSEC_LOG_ERROR, "ULSEC CBB Initialized fail. %u", fin);
      return rc;
    }
  }
}

// The locks go last, since TeskFinalizeEx still takes them.
uint32_t UlsecFinalizeEx(void) {
  uint32_t rc = TeskFinalizeEx();
  UlsecFinalizeLock();
  ULSEC_LOG(ULSEC_LOG_INFO, "ULSEC Finalized.");
  return rc;
}

uint32_t UlsecResetEx(void) {
  ULSEC_LOG(ULSEC_LOG_INFO, "ULSEC CBB Reset.");
  return TeskResetEx();
}

uint32_t UlsecSetRole(uint32_t role) { return TeskSetRoleType(role); }
