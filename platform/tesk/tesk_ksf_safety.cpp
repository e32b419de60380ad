// The two copies: writing both under the process lock with rollback, loading with fallback and repair,
// creating a first key store, the version-1 upgrade and the root-key replacement.
#include <string.h>

#include "cac.h"
#include "tesk_ksf.h"
#include "ulsec_hostfile.h"

namespace {

constexpr int32_t kReadComplete = TESK_MAX_MK_COUNT;  // above any partial count

// Index 0 is the primary and 1 the standby. Both return the pointer held in g_teskSys, so the
// names must be set up before a call that reads or writes the store.
const char *Primary() { return g_teskSys.ksfName.keyStoreFile[0]; }
const char *Standby() { return g_teskSys.ksfName.keyStoreFile[1]; }

// The size passed on counts the terminating zero; a null name is sent with size 0.
void NotifySafetyName(uint32_t code, const char *name) {
  UlsecNotify(code, name, name == nullptr ? 0 : strlen(name) + 1);
}

void NotifyUpdated() {
  // The receiver gets clones of the names, which are freed as soon as UlsecNotify returns, so a
  // callback that wants to keep a name has to copy it.
  TeskKsfName copy{{UlsecStringClone(Primary()), UlsecStringClone(Standby())}};
  UlsecNotify(ULSEC_TESK_NTF_KEY_STORE_UPDATE, &copy, sizeof(copy));
  UlsecMemFree(copy.keyStoreFile[0]);
  UlsecMemFree(copy.keyStoreFile[1]);
}

// A failed copy is only logged and notified, with the target file as the corrupt one. Callers get
// no result, so a store whose standby could not be written still counts as written.
void CopyOrNotify(const char *from, const char *to) {
  if (!UlsecCopyFile(from, to)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "copy file fail.");
    NotifySafetyName(ULSEC_TESK_NTF_ONE_KSF_CORRUPT, to);
  }
}

// Creates a new root key and one active key per key type of every inner-key domain, and writes both
// files. The new snapshot becomes g_keystore on success.
uint32_t CreateKeystore(TeskKsfSnapshot *s0) {
  TeskKsfRk rk;
  // Declared right after the key so that it covers the early returns below as well as the normal
  // one.
  UlsecWipeGuard wipeRk(&rk, sizeof(rk));
  uint32_t rc = CreateRootKey(nullptr, &rk);
  if (rc != ULSEC_SUCCESS) return rc;
  s0->rkAttr = rk.attr;
  ULSEC_LOG(ULSEC_LOG_INFO, "Root Key is generated at.");
  const UlsecArray *domains = g_teskCfg != nullptr ? g_teskCfg->domains : nullptr;
  for (int32_t d = 0; d < UlsecArrGetCount(domains); ++d) {
    auto *domain = static_cast<const TeskCfgDomain *>(UlsecArrGetAt(domains, d));
    // Domains whose keys do not come from the inner generator get no initial key.
    if (domain->domainInfo.domainKeyFrom != TESK_MK_GEN_BY_INNER) continue;
    for (int32_t k = 0; k < UlsecArrGetCount(domain->keyTypes); ++k) {
      auto *kt = static_cast<const TeskCfgKeyType *>(UlsecArrGetAt(domain->keyTypes, k));
      // Key ids follow the position of the key type in its domain, starting at 1: k = 0 gives id
      // 1, k = 1 gives id 2. On failure the snapshot stays with the caller, which frees it.
      rc = CreateMkItemEx(s0, domain, kt, nullptr, static_cast<uint32_t>(k) + 1, true);
      if (rc != ULSEC_SUCCESS) {
        ULSEC_LOG(ULSEC_LOG_ERROR, "CreateMkItemEx()=%u", rc);
        ULSEC_LOG(ULSEC_LOG_ERROR, "Mk Creation Failed.");
        ULSEC_LOG(ULSEC_LOG_ERROR, "TESK_PRI_CreatMkArrEx()=%u", rc);
        return rc;
      }
    }
  }
  // KsfWriteAsV2 later reads the root key from the file named here.
  s0->fileName = Primary();
  return WriteKsfSafety(&rk, s0);
}

}  // namespace

uint32_t WriteKsfSafety(const TeskKsfRk *rk, TeskKsfSnapshot *snapshot) {
  if (snapshot == nullptr) return ULSEC_ERR_INVALID_ARG;
  // Raised before the write so that the file carries the new value: a store loaded with 7 is
  // written with 8. The failure path takes the step back.
  ++snapshot->updateCounter;
  // One lock spans the primary write and the standby copy, or the rollback, so that another
  // process taking it does not find the pair half updated.
  UlsecProcLockById(ULSEC_PROC_LOCK_KEYSTORE);
  uint32_t rc = WriteKsf(snapshot, Primary(), rk);
  if (rc == ULSEC_SUCCESS) {
    CopyOrNotify(Primary(), Standby());
    UlsecProcUnlockById(ULSEC_PROC_LOCK_KEYSTORE);
    // Sent after the unlock, so the receiver's callback does not run while the process lock is
    // held.
    NotifyUpdated();
    return ULSEC_SUCCESS;
  }
  // Roll the primary back from a complete standby. Reading it must not change the version of the
  // store in memory.
  TeskKsfSnapshot *tmp = TeskNewSnapshot();
  if (tmp == nullptr) {
    rc = ULSEC_ERR_MEMORY_ALLOC;
  } else {
    uint16_t version = g_ksfVersion;
    bool standbyOk = ReadKsf(Standby(), tmp) == ULSEC_SUCCESS;
    g_ksfVersion = version;
    // An incomplete standby is not copied either, since only ULSEC_SUCCESS sets standbyOk.
    if (standbyOk) {
      CopyOrNotify(Standby(), Primary());
    } else {
      ULSEC_LOG(ULSEC_LOG_ERROR, "Not Copy the file to rollback due to incorrect ksf.");
      UlsecNotify(ULSEC_TESK_NTF_KEY_STORE_CORRUPT, nullptr, 0);
    }
    TeskFreeSnapshot(tmp);
  }
  UlsecProcUnlockById(ULSEC_PROC_LOCK_KEYSTORE);
  // Only the counter is undone. Keys the caller added to the snapshot before the call stay in
  // memory.
  --snapshot->updateCounter;
  uint64_t code = rc;
  UlsecNotify(ULSEC_TESK_NTF_WRI_KEY_STORE_FAIL, &code, sizeof(code));
  return rc;
}

uint32_t ReadKsfSafety(void) {
  TeskKsfSnapshot *snap[2] = {TeskNewSnapshot(), TeskNewSnapshot()};
  if (snap[0] == nullptr || snap[1] == nullptr) {
    TeskFreeSnapshot(snap[0]);
    TeskFreeSnapshot(snap[1]);
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  const char *names[2] = {Primary(), Standby()};
  TeskKsfRk rk;
  UlsecWipeGuard wipeRk(&rk, sizeof(rk));
  uint32_t rkRc[2];
  UlsecProcLockById(ULSEC_PROC_LOCK_KEYSTORE);
  ULSEC_LOG(ULSEC_LOG_INFO, "First locked the keystore, begin read the root key.");
  for (int i = 0; i < 2; ++i) {
    // Both reads share one buffer because only the return codes matter here; they decide between
    // loading and creating.
    rkRc[i] = ReadRootKey(names[i], &rk);
    if (rkRc[i] == ULSEC_SUCCESS) ULSEC_LOG(ULSEC_LOG_INFO, "Use the KSF.");
  }
  // Released before the creation path, because WriteKsfSafety takes the same lock itself.
  UlsecProcUnlockById(ULSEC_PROC_LOCK_KEYSTORE);

  uint32_t result;
  if (rkRc[0] != ULSEC_SUCCESS && rkRc[1] != ULSEC_SUCCESS) {
    // The two cases differ only in the notification; what follows depends on the role alone.
    if (rkRc[0] == ULSEC_ERR_OPEN_FILE && rkRc[1] == ULSEC_ERR_OPEN_FILE) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "KSF not exist!");
      UlsecNotify(ULSEC_TESK_NTF_KSF_INITOPENFAIL, nullptr, 0);
    } else {
      ULSEC_LOG(ULSEC_LOG_ERROR, "KSF ReadRootKey failed! rootKeyReadTemp is %u %u", rkRc[0], rkRc[1]);
      UlsecNotify(ULSEC_TESK_NTF_KEY_STORE_CORRUPT, nullptr, 0);
    }
    if (g_teskSys.role != TESK_ROLE_MASTER) {
      result = ULSEC_ERR_KSF_MK_INCOMPLETE;
    } else {
      result = CreateKeystore(snap[0]);
      if (result == ULSEC_SUCCESS) {
        TeskFreeSnapshot(g_keystore);
        // Ownership moves to g_keystore. Clearing the slot afterwards keeps the frees below from
        // releasing the live store.
        g_keystore = snap[0];
        g_ksfVersion = 2;
        snap[0] = nullptr;
      }
    }
    TeskFreeSnapshot(snap[0]);
    TeskFreeSnapshot(snap[1]);
    return result;
  }

  // Ranks each copy: -1 for unreadable, the number of usable keys for a partial read,
  // kReadComplete for a full one.
  int32_t count[2] = {-1, -1};
  uint16_t version[2] = {2, 2};
  int source = -1;
  UlsecProcLockById(ULSEC_PROC_LOCK_KEYSTORE);
  for (int i = 0; i < 2; ++i) {
    uint32_t rc = ReadKsf(names[i], snap[i]);
    // ReadKsf reports the version through the global, which the second read overwrites, so it is
    // kept for each file.
    version[i] = g_ksfVersion;
    snap[i]->fileName = names[i];
    if (rc == ULSEC_SUCCESS) {
      count[i] = kReadComplete;
      // The primary is read first, so it is the source when both copies are complete.
      if (source < 0) source = i;
    } else if (rc == ULSEC_ERR_KSF_MK_INCOMPLETE) {
      count[i] = UlsecArrGetCount(snap[i]->mkArray);
    }
  }
  result = source >= 0 ? ULSEC_SUCCESS : ULSEC_ERR_KSF_MK_INCOMPLETE;
  if (source < 0) {
    UlsecNotify(ULSEC_TESK_NTF_KEY_STORE_CORRUPT, nullptr, 0);
  } else if (g_teskSys.role == TESK_ROLE_MASTER) {
    for (int i = 0; i < 2; ++i) {
      // Only a copy that did not read completely is replaced; two complete copies are left as they
      // are, without comparing them.
      if (i != source && count[i] != kReadComplete) CopyOrNotify(names[source], names[i]);
    }
  }
  UlsecProcUnlockById(ULSEC_PROC_LOCK_KEYSTORE);

  // A tie goes to the primary. With counts 2 and 3 the standby is chosen; with 2 and 2 the
  // primary.
  int chosen = count[0] < count[1] ? 1 : 0;
  // A complete store without keys passes too, because it ranks as kReadComplete and not as 0. A
  // partial read with no usable key leaves g_keystore as it was.
  if (count[chosen] > 0) {
    TeskFreeSnapshot(g_keystore);
    g_keystore = snap[chosen];
    g_ksfVersion = version[chosen];
    snap[chosen] = nullptr;
    result = count[chosen] == kReadComplete ? ULSEC_SUCCESS : ULSEC_ERR_MK_READ_INCOMPLETE;
  }
  TeskFreeSnapshot(snap[0]);
  TeskFreeSnapshot(snap[1]);
  return result;
}

uint32_t KsfWriteAsV2(void) {
  if (g_keystore == nullptr) return ULSEC_ERR_KEYSTORE_MISSING;
  TeskKsfRk rk;
  UlsecWipeGuard wipeRk(&rk, sizeof(rk));
  // The root key is read back from the file the store came from and written again, so the upgrade
  // changes the version but does not create a new root key.
  uint32_t rc = ReadRootKey(g_keystore->fileName, &rk);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "KsfWriteAsV2 ReadRootKey fail errorCode=%u.", rc);
    return rc;
  }
  rk.attr.version = 2;
  rc = WriteKsfSafety(&rk, g_keystore);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "KsfWriteAsV2 WriteKsfSafety fail errorCode=%u.", rc);
    return rc;
  }
  // The versions in memory change only after the write succeeded; until then they still describe
  // the files.
  g_keystore->rkAttr.version = 2;
  g_ksfVersion = 2;
  ULSEC_LOG(ULSEC_LOG_INFO, "rewrite v1 ksf as V2 format");
  return ULSEC_SUCCESS;
}

uint32_t UpdateRootKey(const uint8_t *entropy, uint32_t entropyLen) {
  UlsecThreadLockById(ULSEC_LOCK_KEYSTORE);
  uint32_t rc = CheckMemoryKeystoreAndCfg();
  // The old key's attributes come back when the new key cannot be written.
  TeskRkAttributes oldAttr = rc == ULSEC_SUCCESS ? g_keystore->rkAttr : TeskRkAttributes{};
  // The old key's expiry is set to the current time first, so that the notification below carries
  // the moment of replacement.
  if (rc == ULSEC_SUCCESS && !UlsecGetUtcDateTime(&g_keystore->rkAttr.rkExpiredTimeUtc)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Get current UTC fail.");
    rc = ULSEC_ERR_GET_UTC;
  }
  if (rc != ULSEC_SUCCESS) {
    UlsecThreadUnlockById(ULSEC_LOCK_KEYSTORE);
    return rc;
  }
  // The attributes are followed by four zero bytes.
  uint8_t payload[sizeof(TeskRkAttributes) + 4] = {};
  memcpy(payload, &g_keystore->rkAttr, sizeof(TeskRkAttributes));
  UlsecNotify(ULSEC_TESK_NTF_RK_EXPIRE, payload, sizeof(payload));
  TeskKsfRk rk;
  UlsecWipeGuard wipeRk(&rk, sizeof(rk));
  UlsecBuff ent{const_cast<uint8_t *>(entropy), entropyLen};
  rc = CreateRootKey(entropy != nullptr ? &ent : nullptr, &rk);
  if (rc != ULSEC_SUCCESS) {
    // The keys in the snapshot are not touched: the same keys are written under the new root key,
    // and its attributes are adopted only once the files hold it.
    ULSEC_LOG(ULSEC_LOG_ERROR, "CreateRootKey() fail.");
  } else if ((rc = WriteKsfSafety(&rk, g_keystore)) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "WriteKsfSafety() fail.");
  } else {
    ULSEC_LOG(ULSEC_LOG_INFO, "The Root Key is updated.");
    g_keystore->rkAttr = rk.attr;
  }
  if (rc != ULSEC_SUCCESS) g_keystore->rkAttr = oldAttr;
  UlsecThreadUnlockById(ULSEC_LOCK_KEYSTORE);
  return rc;
}
