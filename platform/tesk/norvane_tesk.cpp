// The adapter: initialisation, loading with the product's domains, the node-wide change counter and the
// reload before an operation.
#include "norvane_tesk.h"

#include <errno.h>
#include <stdarg.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <pthread.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "nrv_root.h"
#include "norvane_tesk_internal.h"
#include "tesk_api.h"
#include "tesk_platform.h"
#include "tesk_root_ipc.h"

namespace {

constexpr size_t kPathBuf = 1024;
constexpr size_t kPathMax = 512;
constexpr const char *kAgentConf = "/opt/kelvane/agent/conf/norvane_agent_conf";
constexpr const char *kKdfKey = NORVANE_TESK_KDF_SETTING;

struct RoleRow {
  const char *role;
  int nodeType;
  const char *primary;
  const char *standby;
};
constexpr RoleRow kRoles[] = {
    {"UVO", NORVANE_TESK_UVO_NODE, "/opt/norvane/agent/conf/tesk/conf/primary_ks.key",
     "/opt/norvane/agent/conf/tesk/bkp/standby_ks.key"},
    {"UVI", NORVANE_TESK_UVI_NODE, "/opt/norvane/tools/tesk/conf/primary_ks.key",
     "/opt/norvane/tools/tesk/bkp/standby_ks.key"},
    {"UVI_CLIENT", NORVANE_CLIENT_TESK_UVI_NODE, "/opt/norvane/client/tesk/conf/primary_ks.key",
     "/opt/norvane/client/tesk/bkp/standby_ks.key"},
};

struct DomainRow {
  const char *name;
  uint32_t id;
};
constexpr DomainRow kDomains[] = {
    {"OLD_ENCRYPT", 150}, {"OLD_CHAP_TRANSFER", 151}, {"OLD_CHAP_ENCRYPT", 152}, {"UVI_ENCRYPT", 2},
    {"UVO_ENCRYPT", 50},  {"OMA_ENCRYPT", 51},        {"CHAP_TRANSFER", 100},    {"CHAP_ENCRYPT", 101},
    {"DMS_TRANSFER", 102}, {"DMS_ENCRYPT", 103},      {"OMA_TRANSFER", 104},     {"WQV_ENCRYPT", 105},
};

int g_init_flag = 0;
TeskKsfName g_pstFileName = {};
UlsecCallbacks g_pstCallBack = {};
int g_node_type = NORVANE_TESK_NODE_INIT;
uint32_t *g_shm_addr = nullptr;
TeskRootObjects g_root_objects;  // in a sandbox: the root's objects g_shm_addr lies in
uint32_t g_self_keystore_version = 0;
std::atomic<uint32_t> g_reload_count{0};

// 0 no constant given, 1 a valid one handed to the component, 2 a malformed one.
int g_kdf_state = 0;
// The host handed the constant over itself: the setting is then never read.
bool g_kdf_from_host = false;
// The constant in use is the one this build ships.
bool g_kdf_shipped = false;
// The shipped constant is in use because the settings name none.
bool g_kdf_defaulted = false;
// What is wrong with a malformed constant, in words that show nothing of it.
std::string g_kdf_fault;
// Why the last initialisation failed; empty after a success.
std::string g_init_failure;
// The settings file that names no constant, when the last initialisation failed to load the key store
// under the shipped one for want of it; else empty.
std::string g_kdf_missing_from;

// Sets g_init_failure; answers code, for the failure paths of NORVANE_TESK_Initialize.
__attribute__((format(printf, 2, 3))) int InitFails(int code, const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  g_init_failure = text;
  return code;
}

// The constant used when the settings name none. Every build that shares key-store files must mix the
// same one into the root master key, so it never changes; a site may set its own in the settings.
constexpr const char *kShippedKdf = "f7589e991b7059a498cd9f6c82a63b7fa62445108527e5f9603b36cab240a0e5";

void FreePaths() {
  for (auto &p : g_pstFileName.keyStoreFile) {
    KL_TESK_MemFree(__LINE__, __FILE__, p);
    p = nullptr;
  }
}

bool FileExists(const char *path) { return access(path, F_OK) == 0; }

// A missing or empty file cannot be loaded.
bool IsFileError(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "stat %s error %s\n", path, strerror(errno));
    return true;
  }
  if (st.st_size == 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "stat %s empty\n", path);
    return true;
  }
  return false;
}

void FillCallbacks() {
  g_pstCallBack = UlsecCallbacks{};
  g_pstCallBack.file = {Norvane_Fopen, Norvane_Fclose, Norvane_Fread, Norvane_Fwrite, Norvane_Fflush, Norvane_Fremove,
                        Norvane_Ftell, Norvane_Fseek, Norvane_Feof, Norvane_Ferrno, Norvane_Fexist};
  g_pstCallBack.lock = {Norvane_Create_Lock, Norvane_Destroy_Lock, Norvane_Add_Lock, Norvane_Release_Lock};
  g_pstCallBack.procLock = {Norvane_Create_Pro_Lock, Norvane_Destroy_Pro_Lock, Norvane_Add_Pro_Lock,
                            Norvane_Release_Pro_Lock};
  g_pstCallBack.basicRely = {APP_WriLog, APP_RecvNotify, APP_DoEvents};
  g_pstCallBack.rng = {nullptr, Norvane_ULSECGetEntropy, Norvane_ULSECCleanupEntropy};
  g_pstCallBack.time = {Norvane_UtcTime};
}

// why: one line for the person who started the process, when it fails.
int load_keystore_version(std::string *why) {
  if (g_shm_addr != nullptr) return 0;
  void *addr = nullptr;
  if (const char *root = nrv_root(); root[0] != '\0') {
    if (!TeskRootObjectsOpen(root, &g_root_objects, why)) return 1;
    addr = g_root_objects.addr;
  } else {
    const char *step = "shmget";
    int id = shmget(TeskIpcKey(TESK_SHM_KEY), kTeskShmSize, IPC_CREAT | 0600);
    if (id >= 0) {
      step = "shmat";
      addr = shmat(id, nullptr, 0);
    }
    if (id < 0 || addr == reinterpret_cast<void *>(-1)) {
      const int err = errno;
      KL_TESK_LOG(ULSEC_LOG_ERROR, "%s failed with %s\n", step, strerror(err));
      *why = std::string("the node's key-store change counter (System V shared memory) could not be attached: ") +
             strerror(err);
      return 1;
    }
  }
  g_shm_addr = static_cast<uint32_t *>(addr);
  g_self_keystore_version = __atomic_load_n(g_shm_addr, __ATOMIC_SEQ_CST);
  return 0;
}

void NORVANE_TESK_Unloadkeystore() {
  uint32_t rc = UlsecFinalizeEx();
  KL_TESK_LOG(ULSEC_LOG_INFO, "UlsecFinalizeEx success, ret=%u\n", rc);
}

// code: the component's answer that failed the load (0 when it loaded), for the caller's words.
int NORVANE_TESK_Loadkeystore(uint32_t *code = nullptr) {
  int ret = 0;
  uint32_t rc = UlsecInitializeEx(TESK_ROLE_AGENT, &g_pstFileName, 0, 0);
  if (rc != ULSEC_SUCCESS) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "UlsecInitializeEx failed, ret=%u\n", rc);
    ret = 1;
  } else {
    (void)UlsecSetRole(TESK_ROLE_MASTER);
    KL_TESK_LOG(ULSEC_LOG_INFO, "UlsecInitializeEx success, ret=%u\n", rc);
    for (uint32_t id : {0u, 1u}) {
      rc = TeskRmvDomainEx(id);
      if (rc != ULSEC_SUCCESS) {
        KL_TESK_LOG(ULSEC_LOG_ERROR, "TeskRmvDomainEx failed, ret=%u\n", rc);
        ret = 1;
        break;
      }
    }
    for (const DomainRow &d : kDomains) {
      if (ret != 0) break;
      TeskCfgDomainInfo info{};
      info.domainId = d.id;
      info.domainKeyFrom = TESK_MK_GEN_BY_IMPORT;
      strncpy(info.desc, d.name, sizeof(info.desc) - 1);
      TeskCfgKeyType kt{TESK_KEY_TYPE_ENCRPT_INTEGRITY, TESK_MAX_MK_LEN, 3650, {}};
      rc = TeskAddDomainEx(&info);
      if (rc == ULSEC_SUCCESS) rc = TeskAddDomainKeyTypeEx(d.id, &kt);
      if (rc != ULSEC_SUCCESS) {
        KL_TESK_LOG(ULSEC_LOG_ERROR, "NORVANE_TESK_add_domain failed, ret=%u\n", rc);
        ret = 1;
      }
    }
    if (ret != 0) NORVANE_TESK_Unloadkeystore();
  }
  if (code != nullptr) *code = ret != 0 ? rc : 0;
  KL_TESK_LOG(ULSEC_LOG_INFO, "NORVANE_TESK_Loadkey end, ret  =%d\n", ret);
  return ret;
}

void reload_keystore_mem(uint32_t nodeVersion) {
  if (IsFileError(g_pstFileName.keyStoreFile[0]) && IsFileError(g_pstFileName.keyStoreFile[1])) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "two keystore not exist, will not reload\n");
    return;
  }
  if (pthread_rwlock_wrlock(&TeskReloadLock()) != 0) return;
  NORVANE_TESK_Unloadkeystore();
  (void)NORVANE_TESK_Loadkeystore();
  g_self_keystore_version = nodeVersion;
  g_reload_count.fetch_add(1);
  pthread_rwlock_unlock(&TeskReloadLock());
}

// tesk_kdf_constant of the agent's settings file, as the flat reader takes a value: the text after
// "key=" up to the first blank or '#'. Empty when the file or the key is missing.
std::string ReadKdfSetting() {
  std::string path = nrv_rooted(kAgentConf);
  FILE *f = fopen(path.c_str(), "re");
  if (f == nullptr) return {};
  std::string value;
  char line[1024];
  const size_t keyLen = strlen(kKdfKey);
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strncmp(line, kKdfKey, keyLen) != 0 || line[keyLen] != '=') continue;
    const char *v = line + keyLen + 1;
    value.assign(v, strcspn(v, " \t\r\n#"));
    break;
  }
  UlsecCleanse(line, sizeof(line));
  fclose(f);
  return value;
}

}  // namespace

pthread_rwlock_t &TeskReloadLock() {
  static pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
  return lock;
}

int check_modified_and_load_key() {
  if (g_init_flag != 1) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "NORVANE TESK not Initialize\n");
    return 1;
  }
  uint32_t node = __atomic_load_n(g_shm_addr, __ATOMIC_SEQ_CST);
  if (node == g_self_keystore_version) return 0;
  KL_TESK_LOG(ULSEC_LOG_INFO, "self version %u, node version %u\n", g_self_keystore_version, node);
  reload_keystore_mem(node);
  return 0;
}

void TeskCountChange() {
  // An atomic add, so that two processes changing at once both count. This process's own change needs
  // no reload; one made by another process since this one last loaded still does.
  uint32_t before = __atomic_fetch_add(g_shm_addr, 1u, __ATOMIC_SEQ_CST);
  if (before == g_self_keystore_version) g_self_keystore_version = before + 1;
}

uint32_t TeskShmVersion() { return g_shm_addr == nullptr ? 0 : __atomic_load_n(g_shm_addr, __ATOMIC_SEQ_CST); }

namespace {

int SetKdfText(const char *hexText) {
  g_kdf_shipped = false;
  g_kdf_defaulted = false;
  if (hexText == nullptr) {
    UlsecClearRmkConstant();
    g_kdf_state = 0;
    return 0;
  }
  uint8_t k[TESK_RMK_CONSTANT_LEN];
  const size_t len = strlen(hexText);
  bool ok = len == 2 * sizeof(k);
  g_kdf_fault = ok ? "" : "is " + std::to_string(len) + " characters long, not 64 hexadecimal digits";
  for (size_t i = 0; ok && i < sizeof(k); ++i) {
    int hi = OPENSSL_hexchar2int(static_cast<unsigned char>(hexText[2 * i]));
    int lo = OPENSSL_hexchar2int(static_cast<unsigned char>(hexText[2 * i + 1]));
    ok = hi >= 0 && lo >= 0;
    if (ok) k[i] = static_cast<uint8_t>(hi << 4 | lo);
    if (!ok) g_kdf_fault = "holds a character that is no hexadecimal digit (64 are needed)";
  }
  if (ok && UlsecSetRmkConstant(k, sizeof(k)) != ULSEC_SUCCESS) {
    ok = false;
    g_kdf_fault = "was refused by the key-management component";
  }
  UlsecCleanse(k, sizeof(k));
  if (!ok) {
    UlsecClearRmkConstant();
    g_kdf_state = 2;
    KL_TESK_LOG(ULSEC_LOG_ERROR, "tesk_kdf_constant is not 64 hexadecimal digits\n");
    return 1;
  }
  g_kdf_state = 1;
  g_kdf_shipped = OPENSSL_strcasecmp(hexText, kShippedKdf) == 0;
  return 0;
}

}  // namespace

int NORVANE_TESK_SetKdfConstant(const char *hexText) {
  g_kdf_from_host = hexText != nullptr;
  return SetKdfText(hexText);
}

int TeskEnsureKdfConstant() {
  if (!g_kdf_from_host && g_init_flag != 1) {
    // Read as the setting stands now: a host that never handed a constant over may run on several roots.
    std::string text = ReadKdfSetting();
    (void)SetKdfText(text.empty() ? kShippedKdf : text.c_str());
    g_kdf_defaulted = text.empty();
    UlsecCleanse(text.data(), text.size());
  }
  if (g_kdf_state != 1) {
    // No root master key can be derived without the constant; say so, without any value.
    KL_TESK_LOG(ULSEC_LOG_ERROR, "tesk_kdf_constant missing or malformed, key store not loaded\n");
    if (g_kdf_state == 0) return InitFails(1, "no key-derivation constant is set");
    if (g_kdf_from_host) {
      return InitFails(1, "the key-derivation constant handed over %s (its value is a secret: not shown)",
                       g_kdf_fault.c_str());
    }
    return InitFails(1, "the setting tesk_kdf_constant in %s %s (its value is a secret: not shown)",
                     nrv_rooted(kAgentConf).c_str(), g_kdf_fault.c_str());
  }
  return 0;
}

int NORVANE_TESK_KdfIsShipped(void) { return g_kdf_state == 1 && g_kdf_shipped ? 1 : 0; }

int TeskRegisterAdapterCallbacks() {
  if (g_cbbFuncRegState == 1) return 0;
  FillCallbacks();
  if (UlsecRegFuncEx(&g_pstCallBack) != ULSEC_SUCCESS) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "UlsecRegFuncEx failed\n");
    return 1;
  }
  return 0;
}

bool TeskAdapterInitialised() { return g_init_flag == 1; }

int NORVANE_TESK_Initialize(const char *role) {
  if (g_init_flag == 1) {
    KL_TESK_LOG(ULSEC_LOG_INFO, "NORVANE TESK Initialize twice\n");
    return 0;
  }
  g_init_failure.clear();
  g_kdf_missing_from.clear();
  g_pstCallBack = UlsecCallbacks{};
  FreePaths();
  if (role == nullptr) return InitFails(1, "no role given");
  for (auto &p : g_pstFileName.keyStoreFile) {
    p = static_cast<char *>(KL_TESK_MemAlloc(__LINE__, __FILE__, kPathBuf));
    if (p == nullptr) {
      FreePaths();
      return InitFails(51, "no memory for the key-store file names");
    }
  }
  const RoleRow *row = nullptr;
  for (const RoleRow &r : kRoles) {
    if (strcmp(r.role, role) == 0) row = &r;
  }
  if (row == nullptr) {
    FreePaths();
    return InitFails(151, "unknown role (UVO, UVI or UVI_CLIENT)");
  }
  if (nrv_root_path(row->primary, g_pstFileName.keyStoreFile[0], kPathMax) != 0 ||
      nrv_root_path(row->standby, g_pstFileName.keyStoreFile[1], kPathMax) != 0) {
    FreePaths();
    return InitFails(1, "the key-store file names under the root %s are longer than %zu bytes", nrv_root(),
                     kPathMax - 1);
  }
  g_node_type = row->nodeType;
  if (!FileExists(g_pstFileName.keyStoreFile[0]) && !FileExists(g_pstFileName.keyStoreFile[1])) {
    InitFails(11, "neither key-store file exists (%s, %s)", g_pstFileName.keyStoreFile[0],
              g_pstFileName.keyStoreFile[1]);
    FreePaths();
    return 11;
  }
  g_tesk_pid = getpid();
  g_tesk_node_type = g_node_type;
  if (TeskEnsureKdfConstant() != 0) {
    FreePaths();
    return 1;
  }
  FillCallbacks();
  if (UlsecRegFuncEx(&g_pstCallBack) != ULSEC_SUCCESS) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "UlsecRegFuncEx failed\n");
    FreePaths();
    return InitFails(1, "the key-management component refused the platform callbacks");
  }
  if (std::string why; load_keystore_version(&why) != 0) {
    FreePaths();
    return InitFails(1, "%s", why.c_str());
  }
  if (uint32_t rc = 0; NORVANE_TESK_Loadkeystore(&rc) != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "init keystore mem failed\n");
    // The key-store lock of a sandbox refused: that says why, whatever the component's code.
    if (std::string refusal = nrv_root()[0] != '\0' ? TeskRootObjectsRefusal() : ""; !refusal.empty()) {
      FreePaths();
      return InitFails(1, "%s", refusal.c_str());
    }
    // Without the setting the store is read under the shipped constant: the missing setting is then the
    // likely fault, which the host names in its own words for a missing setting.
    if (g_kdf_defaulted) g_kdf_missing_from = nrv_rooted(kAgentConf);
    InitFails(1, "the key store (%s, else %s) could not be loaded%s: code %u of the key-management component%s",
              g_pstFileName.keyStoreFile[0], g_pstFileName.keyStoreFile[1],
              g_kdf_defaulted ? " under the constant this build ships" : "", rc,
              rc == ULSEC_ERR_KSF_MK_INCOMPLETE
                  ? " (neither file reads whole: damaged, or made under another tesk_kdf_constant)"
                  : "");
    FreePaths();
    return 1;
  }
  if (CRYPTO_thread_setup() != 0) {
    NORVANE_TESK_Unloadkeystore();
    FreePaths();
    return InitFails(1, "the crypto library's lock table could not be set up");
  }
  g_init_flag = 1;
  KL_TESK_LOG(ULSEC_LOG_INFO, "NORVANE TESK Initialize success\n");
  return 0;
}

const char *NORVANE_TESK_InitFailure(void) { return g_init_failure.c_str(); }

const char *NORVANE_TESK_KdfMissingFrom(void) { return g_kdf_missing_from.c_str(); }

int NORVANE_TESK_Finalize(void) {
  g_init_flag = 0;
  CRYPTO_thread_cleanup();
  FreePaths();
  NORVANE_TESK_Unloadkeystore();
  if (g_root_objects.addr != nullptr) {
    TeskRootObjectsClose(&g_root_objects);
  } else if (g_shm_addr != nullptr) {
    shmdt(g_shm_addr);
  }
  g_shm_addr = nullptr;
  g_node_type = NORVANE_TESK_NODE_INIT;
  KL_TESK_LOG(ULSEC_LOG_INFO, "NORVANE_TESK_Finalize ok\n");
  return 0;
}

uint32_t TEST_NORVANE_TESK_ReloadCount(void) { return g_reload_count.load(); }
uint32_t TEST_NORVANE_TESK_SelfVersion(void) { return g_self_keystore_version; }
