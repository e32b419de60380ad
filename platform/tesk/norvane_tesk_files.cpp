// Key-store files outside the adapter's loaded store, for the key-management agent library: making a
// new pair with the component, and reading one plain master key from the files as they stand.
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "norvane_tesk.h"
#include "norvane_tesk_internal.h"
#include "tesk_api.h"
#include "tesk_platform.h"
#include "tesk_root_ipc.h"

namespace {

// The component is one per process: working on files as master would replace a loaded store.
bool ComponentInUse() {
  if (TeskAdapterInitialised() || g_teskSys.state == TESK_STATE_RUNNING || g_teskSys.state == TESK_STATE_STARTING) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "key store in use in this process\n");
    return true;
  }
  return false;
}

bool PairNamed(const char *primary, const char *standby) {
  return primary != nullptr && standby != nullptr && primary[0] != '\0' && standby[0] != '\0' &&
         strcmp(primary, standby) != 0;
}

// Runs work with the component started as master on the pair, then finalises it.
template <typename Work>
int AsMaster(const char *primary, const char *standby, Work work) {
  if (TeskEnsureKdfConstant() != 0 || TeskRegisterAdapterCallbacks() != 0) return 1;
  char *names[2] = {UlsecStringClone(primary), UlsecStringClone(standby)};
  uint32_t rc = 1;
  if (names[0] != nullptr && names[1] != nullptr) {
    TeskKsfName pair{{names[0], names[1]}};
    rc = UlsecInitializeEx(TESK_ROLE_MASTER, &pair, 0, 0);
    if (rc != ULSEC_SUCCESS) {
      KL_TESK_LOG(ULSEC_LOG_ERROR, "UlsecInitializeEx failed, ret=%u\n", rc);
    } else {
      rc = work();
    }
    (void)UlsecFinalizeEx();
  }
  UlsecMemFree(names[0]);
  UlsecMemFree(names[1]);
  return static_cast<int>(rc);
}

}  // namespace

int NORVANE_TESK_CreateKeyStoreFiles(const char *primary, const char *standby) {
  if (!PairNamed(primary, standby) || ComponentInUse()) return 1;
  if (access(primary, F_OK) == 0 || access(standby, F_OK) == 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "key store exists, not replaced\n");
    return 1;
  }
  // As master with both files missing the component makes the store and writes both copies.
  return AsMaster(primary, standby, [] { return uint32_t{ULSEC_SUCCESS}; });
}

int NORVANE_TESK_RegisterFileMk(const char *primary, const char *standby, uint32_t domainId, uint32_t keyId,
                                const unsigned char *key, uint32_t keyLen) {
  if (!PairNamed(primary, standby) || key == nullptr || ComponentInUse()) return 1;
  // Never a new store here: with both files missing the component would make one.
  if (access(primary, F_OK) != 0 && access(standby, F_OK) != 0) return 11;
  return AsMaster(primary, standby, [&] {
    TeskCfgDomainInfo info{};
    info.domainId = domainId;
    info.domainKeyFrom = TESK_MK_GEN_BY_IMPORT;
    TeskCfgKeyType kt{TESK_KEY_TYPE_ENCRPT_INTEGRITY, TESK_MAX_MK_LEN, 3650, {}};
    uint32_t rc = TeskAddDomainEx(&info);
    if (rc == ULSEC_SUCCESS) rc = TeskAddDomainKeyTypeEx(domainId, &kt);
    if (rc == ULSEC_SUCCESS) rc = TeskRegisterMkEx(domainId, keyId, key, keyLen);
    if (rc == ULSEC_SUCCESS) rc = TeskActivateMk(domainId, keyId);
    if (rc != ULSEC_SUCCESS) KL_TESK_LOG(ULSEC_LOG_ERROR, "master key not registered, ret=%u\n", rc);
    return rc;
  });
}

int NORVANE_TESK_RemoveRootObjects(const char *root, std::string *why) {
  std::string text;
  const int rc = TeskRootObjectsRelease(root, &text);
  if (rc != 0) KL_TESK_LOG(ULSEC_LOG_ERROR, "%s\n", text.c_str());
  if (why != nullptr) *why = text;
  return rc;
}

int NORVANE_TESK_ReadFileMk(const char *primary, const char *standby, uint32_t domainId, uint32_t keyId,
                            unsigned char *key, uint32_t *keyLen) {
  if (key == nullptr || keyLen == nullptr) return 1;
  if (TeskEnsureKdfConstant() != 0 || TeskRegisterAdapterCallbacks() != 0) return 1;
  void *procLock = nullptr;
  if (UlsecCreateProcLock(&procLock) != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "key-store lock not created\n");
    return 1;
  }
  int result = 1;
  uint8_t plain[TESK_MK_KEY_CAPACITY];
  // Lock order of the component: its key-store thread lock (which also keeps the key mask still), then
  // the node's key-store lock. Reading a file sets the component's file version: it is put back.
  UlsecThreadLockById(ULSEC_LOCK_KEYSTORE);
  const uint16_t version = g_ksfVersion;
  UlsecProcLock(procLock);
  for (const char *file : {primary, standby}) {
    if (file == nullptr || file[0] == '\0') continue;
    TeskKsfSnapshot *snap = TeskNewSnapshot();
    if (snap == nullptr) break;
    uint32_t rc = ReadKsf(file, snap);
    const TeskMkItem *item = nullptr;
    if (rc == ULSEC_SUCCESS || rc == ULSEC_ERR_KSF_MK_INCOMPLETE) item = SearchMkByKeyId(snap, domainId, keyId);
    if (item != nullptr && item->keyLen <= *keyLen && item->keyLen <= sizeof(plain)) {
      TeskUnmaskKey(item, plain);
      memcpy(key, plain, item->keyLen);
      *keyLen = item->keyLen;
      result = 0;
    } else if (item != nullptr) {
      KL_TESK_LOG(ULSEC_LOG_ERROR, "key buffer too small\n");
    }
    TeskFreeSnapshot(snap);
    if (result == 0) break;
  }
  UlsecProcUnlock(procLock);
  g_ksfVersion = version;
  UlsecThreadUnlockById(ULSEC_LOCK_KEYSTORE);
  UlsecCleanse(plain, sizeof(plain));
  UlsecDestroyProcLock(&procLock);
  if (result != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "master key %u of domain %u not read from the key store\n", keyId, domainId);
  }
  return result;
}
