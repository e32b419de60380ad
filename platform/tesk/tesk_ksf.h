// The key store: its model in memory (root-key attributes, master keys held XOR-masked, domains and key
// types, component state) and the two key-store files (primary and standby) that hold it, with their
// two-copy write, fallback, repair and creation. The file layout is in tesk_ksf_format.h.
//
// The operations here run with the thread locks their caller took (key store, then configuration); they
// take the node-wide process lock themselves around file access. Every buffer that held a plain key, a
// root-key block or the root master key is zeroed before it is freed or leaves scope.
#pragma once

#include <stdint.h>

#include "ulsec.h"

enum : uint32_t { TESK_ROLE_AGENT = 0, TESK_ROLE_MASTER = 1 };
enum : uint32_t { TESK_STATE_NONE = 0, TESK_STATE_FAILED = 1, TESK_STATE_RUNNING = 2, TESK_STATE_STARTING = 3 };
enum : uint8_t { TESK_MK_INACTIVE = 0, TESK_MK_ACTIVE = 1, TESK_MK_NEW = 2 };
enum : uint8_t { TESK_MK_GEN_BY_INNER = 0, TESK_MK_GEN_BY_IMPORT = 1 };
enum : uint16_t { TESK_KEY_TYPE_ENCRPT_INTEGRITY = 3 };
enum : uint32_t { TESK_MK_CHG_ACTIVE = 0, TESK_MK_CHG_INACTIVE = 1, TESK_MK_CHG_REMOVED = 2, TESK_MK_CHG_ADDED = 3 };
enum : uint32_t {
  TESK_MAX_MK_COUNT = 4096,
  TESK_MAX_MK_LEN = 112,
  TESK_MK_KEY_CAPACITY = 128,
  TESK_MK_MASK_LEN = 128,
  TESK_MAX_DOMAIN_NUM = 1024,
  TESK_MAX_KEYTYPE_NUM = 16,
  TESK_RMK_LEN = 64,
  TESK_RMK_CONSTANT_LEN = 32,
  // Most PBKDF2 iterations a root-key block may name: ten times the default 10,000 and the export file's
  // own bound. The count comes from the file, whose header hash anyone who writes it can recompute, and
  // the derivation runs under the key-store locks.
  TESK_MAX_RMK_ITER = 100000,
};

struct TeskKsfName {
  char *keyStoreFile[2];  // [0] primary, [1] standby
};
static_assert(sizeof(TeskKsfName) == 16);

struct TeskRkAttributes {
  uint16_t version;
  uint16_t rkMaterialFrom;
  UlsecSysTime rkCreateTimeUtc;
  UlsecSysTime rkExpiredTimeUtc;
  uint32_t rmkIter;
};
static_assert(sizeof(TeskRkAttributes) == 24);

#pragma pack(push, 1)
struct TeskMkInfo {
  uint32_t domainId;
  uint32_t keyId;
  uint16_t keyType;
  uint8_t status;
  uint8_t generateType;
  UlsecSysTime mkCreateTimeUtc;
  UlsecSysTime mkExpiredTimeUtc;
};
#pragma pack(pop)
static_assert(sizeof(TeskMkInfo) == 28);

struct TeskMkItem {
  TeskMkInfo info;
  uint32_t keyLen;
  uint8_t key[TESK_MK_KEY_CAPACITY];  // masked with g_teskSys.mkMask once in an array
  uint8_t keyHash[8];                 // first 8 bytes of SHA-256 over the plain key
};

// The root-key block of a file, in host order.
struct TeskKsfRk {
  TeskRkAttributes attr;
  uint8_t materialA[32];
  uint8_t materialB[32];
  uint8_t salt[32];
  uint32_t mkNum;
  uint32_t updateCounter;
  uint8_t hash[32];
};

struct TeskKsfSnapshot {
  const char *fileName;  // not owned
  TeskRkAttributes rkAttr;
  UlsecArray *mkArray;   // of TeskMkItem, created on the first insertion
  uint32_t updateCounter;
};

struct TeskCfgRootKey {
  uint32_t validity;  // days
  uint32_t rmkIter;
  uint8_t reserve[8];
};
struct TeskCfgDomainInfo {
  uint32_t domainId;
  uint8_t domainKeyFrom;
  char desc[128];
  uint8_t reserve[8];
};
struct TeskCfgKeyType {
  uint16_t keyType;
  uint32_t keyLen;
  uint32_t keyLifeDays;
  uint8_t reserve[8];
};
struct TeskCfgDomain {
  TeskCfgDomainInfo domainInfo;
  UlsecArray *keyTypes;  // of TeskCfgKeyType, sorted by keyType
};
struct TeskCfg {
  TeskCfgRootKey rkCfg;
  uint32_t expiredMkGraceDays;
  UlsecArray *domains;  // of TeskCfgDomain, sorted by domainId
};

struct TeskSys {
  TeskKsfName ksfName;
  uint8_t mkMask[TESK_MK_MASK_LEN];
  uint32_t maxMkLen;
  uint32_t role;
  uint32_t state;
};

extern TeskSys g_teskSys;
extern TeskCfg *g_teskCfg;
extern TeskKsfSnapshot *g_keystore;
extern uint32_t g_maxMkCount;
extern uint16_t g_ksfVersion;
extern TeskCfgRootKey g_teskDefaultRkCfg;
extern const uint8_t g_ksfFlag[32];

// ---- The constant mixed into the root master key's password. ----
// The host gives it before initialisation, from its settings (32 bytes; 151 otherwise). It is kept
// masked in memory. Without it no root master key can be derived (MakeRmk fails).
uint32_t UlsecSetRmkConstant(const uint8_t *constant, uint32_t length);
void UlsecClearRmkConstant(void);
bool UlsecHasRmkConstant(void);

// ---- Model. ----
// Copies the file names, draws the key mask, sets role and limits and builds the default configuration;
// the state becomes starting. The interface's initialisation starts with it.
uint32_t TeskSysPrepare(uint32_t role, const TeskKsfName *names);
uint32_t MakeDomainDefaultCfg(TeskCfg *cfg);
void FreeGlobalMem(void);
TeskKsfSnapshot *TeskNewSnapshot(void);
void TeskFreeSnapshot(TeskKsfSnapshot *snapshot);
int CompareMkForArr(const void *a, const void *b);
int CompareDomainForArr(const void *a, const void *b);
int CmpDomainKeyTypeForArr(const void *a, const void *b);
void OnRemoveMkArr(void *element, int32_t size);
// Masks the item's plain key in place and inserts it in order (267 full, 262 duplicate).
uint32_t AddMkToArray(TeskKsfSnapshot *snapshot, TeskMkItem *item);
TeskMkItem *SearchMkByKeyId(const TeskKsfSnapshot *snapshot, uint32_t domainId, uint32_t keyId);
// The plain key of an item into out (at least item->keyLen bytes).
void TeskUnmaskKey(const TeskMkItem *item, uint8_t *out);
uint32_t CheckMemoryKeystoreAndCfg(void);
bool SearchDomainKeyTypeCfg(uint32_t domainId, uint16_t keyType, TeskCfgDomain **domainOut,
                            TeskCfgKeyType **keyTypeOut);
uint32_t GetEndMkId(bool takeLock, uint32_t domainId, uint32_t *idOut, uint32_t which);  // 1 smallest, 2 largest
void NotifyMkChanged(const TeskMkInfo *info, uint32_t changeCode);

// ---- Root key. ----
uint32_t SetLifeTime(uint32_t days, UlsecSysTime *createOut, UlsecSysTime *expireOut);
uint32_t CreateRootKey(const UlsecBuff *entropy, TeskKsfRk *rkOut);
// 1 on success, 0 on a derivation failure, 151 for bad parameters. out->len bytes (64 in every use).
uint32_t MakeRmk(const TeskKsfRk *rk, UlsecBuff *out);
uint32_t ReadRootKey(const char *fileName, TeskKsfRk *rkOut);

// ---- Master-key items. ----
uint32_t MakeMkEx(const TeskCfgDomain *domain, const TeskCfgKeyType *keyTypeCfg, const UlsecBuff *keyMaterial,
                  uint32_t keyId, TeskMkItem **itemOut, bool initial);
uint32_t CreateMkItemEx(TeskKsfSnapshot *snapshot, const TeskCfgDomain *domain, const TeskCfgKeyType *keyTypeCfg,
                        const UlsecBuff *keyMaterial, uint32_t keyId, bool initial);

// ---- Files. ----
uint32_t ReadKsf(const char *fileName, TeskKsfSnapshot *snapshot);
uint32_t WriteKsf(TeskKsfSnapshot *snapshot, const char *fileName, const TeskKsfRk *rk);
uint32_t WriteKsfSafety(const TeskKsfRk *rk, TeskKsfSnapshot *snapshot);
uint32_t ReadKsfSafety(void);
// Rewrites both files of a version-1 key store as version 2 (called after loading when g_ksfVersion is 1).
uint32_t KsfWriteAsV2(void);
uint32_t UpdateRootKey(const uint8_t *entropy, uint32_t entropyLen);
