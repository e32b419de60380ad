// The agent's door into the key-management component. It picks the key-store pair by role, registers
// the platform callbacks, loads the store with the product's twelve domains, and keeps this process's
// store in step with the other processes of the node: a change counter in System V shared memory tells
// each process to reload before its next operation; a read-write lock keeps operations off a store
// being reloaded. Results: 0 success; 1 general failure; 11 neither key-store file exists; 51 path
// buffers not allocated; 151 unknown role; 268 a domain without keys; other values are the component's.
#pragma once

#include <stdint.h>

#include <string>

#include "tesk_ksf.h"

enum : int {
  NORVANE_TESK_NODE_INIT = 0,
  NORVANE_TESK_UVO_NODE = 1,
  NORVANE_TESK_UVI_NODE = 2,
  NORVANE_CLIENT_TESK_UVI_NODE = 3,
};

// The master-key details (the component's TeskMkInfo layout).
#pragma pack(push, 1)
struct KL_MK_INFO_STRU {
  uint32_t ulDomainId;
  uint32_t ulKeyId;
  uint16_t usType;
  uint8_t ucStatus;
  uint8_t ucGenStyle;
  UlsecSysTime stMkCreateTimeUtc;
  UlsecSysTime stMkExpiredTimeUtc;
};
#pragma pack(pop)
static_assert(sizeof(KL_MK_INFO_STRU) == 28);

#define NORVANE_TESK_KDF_SETTING "tesk_kdf_constant"

// The constant mixed into every root master key, as the setting tesk_kdf_constant gives it (64
// hexadecimal digits). Handed over by the host before the first initialisation, or else read by
// NORVANE_TESK_Initialize from conf/norvane_agent_conf under the root, where an absent key means the
// constant this build ships. Null forgets it. 0, or 1 for a text of another form (logged without the
// text); initialisation answers 1 while there is no valid one.
int NORVANE_TESK_SetKdfConstant(const char *hexText);
// 1 when the constant in use is the one this build ships (set in neither the host nor the settings, or
// set to that value), else 0.
int NORVANE_TESK_KdfIsShipped(void);

// "UVO", "UVI" or "UVI_CLIENT", exactly. A second call after success does nothing and answers 0.
int NORVANE_TESK_Initialize(const char *role);
int NORVANE_TESK_Finalize(void);
// Why the last NORVANE_TESK_Initialize failed, in words for the person who started the process (the
// setting or file at fault and what is wrong with it, never a secret); empty after a success.
const char *NORVANE_TESK_InitFailure(void);
// After a failed NORVANE_TESK_Initialize: the settings file (under the root) that names no
// NORVANE_TESK_KDF_SETTING, when the key store did not load under the shipped constant that stood in for
// it; else empty. The host names that missing setting in its own words for every missing setting.
const char *NORVANE_TESK_KdfMissingFrom(void);

// keyLen: capacity of key in, key length out.
int NORVANE_TESK_GetMkInfo(uint32_t domainId, uint32_t keyId, KL_MK_INFO_STRU *info, unsigned char *key,
                           uint32_t *keyLen);
// *list: a new array of the domain's key ids, freed with KL_TESK_MemFree; 268 when the domain has none.
int NORVANE_TESK_GetKeyId_List(uint32_t domainId, uint32_t **list, uint32_t *num);
int NORVANE_TESK_UpdateRootKey(void);
// Both count as a change for the other processes, whatever the component answered.
int NORVANE_TESK_UpdateMK(uint32_t domainId, uint32_t keyId, const unsigned char *key, uint32_t keyLen);
int NORVANE_TESK_ActiveMK(uint32_t domainId, uint32_t keyId);
int NORVANE_TESK_CheckKeyStore(int rewriteIfBad, uint64_t *rewriteCode);

// AES-128-CBC under the domain's active key, as Base64 text (NUL-terminated) in a new buffer freed with
// KL_TESK_MemFree; *cipherTextLen gets its length, which NORVANE_TESK_GetCipherDataLen gives beforehand.
int NORVANE_TESK_Encrypt(uint32_t domainId, const unsigned char *plain, uint32_t plainLen, char **cipherText,
                         uint32_t *cipherTextLen);
int NORVANE_TESK_Decrypt(uint32_t domainId, const char *cipherText, uint32_t cipherTextLen, unsigned char **plain,
                         uint32_t *plainLen);
int NORVANE_TESK_GetCipherDataLen(uint32_t plainLen, uint32_t *cipherLen);

int NORVANE_TESK_GetMkNum(uint32_t *num);

// Copies of what the loaded store and its configuration hold, in the adapter's own records, for readers
// outside the component. None carries key material.
struct KL_TESK_DATE_TIME {
  uint16_t usYear;
  uint8_t ucMonth;   // 1..12
  uint8_t ucDate;    // day of month
  uint8_t ucHour;
  uint8_t ucMinute;
  uint8_t ucSecond;
  uint8_t ucWeek;    // Monday 1 .. Sunday 7
};
struct KL_TESK_MK_INFO {
  uint32_t ulDomainId;
  uint32_t ulKeyId;
  uint16_t usType;
  uint8_t ucStatus;    // 0 inactive, 1 active, 2 new
  uint8_t ucGenStyle;  // 0 made inside, 1 registered from outside
  KL_TESK_DATE_TIME stMkCreateTimeUtc;
  KL_TESK_DATE_TIME stMkExpiredTimeUtc;
};
struct NORVANE_TESK_MK_INFO {
  uint32_t ulMkNum;
  KL_TESK_MK_INFO *pstMkInfo;  // ulMkNum items, in the store's order; null when there are none
};
struct KL_TESK_RK_INFO {
  uint16_t usVersion;
  uint16_t usRkMaterialFrom;
  KL_TESK_DATE_TIME stRkCreateTimeUtc;
  KL_TESK_DATE_TIME stRkExpiredTimeUtc;
  uint32_t ulRmkIter;
};
struct KL_TESK_RK_CFG_INFO {
  uint32_t ulValidity;  // days, for the next root key
  uint32_t ulRmkIter;
};
struct NORVANE_TESK_ROOT_KEY_INFO {
  KL_TESK_RK_INFO *pstRkInfo;       // the root key in use
  KL_TESK_RK_CFG_INFO *pstRkCfgInfo;  // what the next root key is made with
};
struct KL_TESK_DOMAIN_INFO {
  uint32_t ulDomainId;
  uint8_t ucKeyFrom;  // 0 keys made inside, 1 keys registered from outside
  char szDesc[128];   // NUL-terminated
};
struct NORVANE_TESK_DOMAIN_INFO {
  uint32_t ulDomainNum;
  KL_TESK_DOMAIN_INFO *pstDomainInfo;  // ulDomainNum items, by domain id; null when there are none
};

// Each fills the caller's record with new copies, released with the matching KL_TESK_*_FREE* function,
// after bringing the store up to date. 0; 1 on a null record, before initialisation, or when the store
// cannot be brought up to date, locked or copied; otherwise the component's code. On failure the record
// is left empty.
int NORVANE_TESK_Query_Mk_Info(NORVANE_TESK_MK_INFO *info);
int NORVANE_TESK_Query_Root_Key(NORVANE_TESK_ROOT_KEY_INFO *info);
int NORVANE_TESK_Query_Domain_Info(NORVANE_TESK_DOMAIN_INFO *info);
// Free what a query allocated and empty the record; null and empty records are let pass.
void KL_TESK_MK_FREE_ARRAY(NORVANE_TESK_MK_INFO *info);
void KL_TESK_RK_FREE(NORVANE_TESK_ROOT_KEY_INFO *info);
void KL_TESK_DOMAIN_FREE_ARRAY(NORVANE_TESK_DOMAIN_INFO *info);

int NORVANE_TESK_CreateMK(uint32_t domainId, uint32_t *keyId);
int NORVANE_TESK_Delete(uint32_t domainId, uint32_t keyId);
int NORVANE_TESK_ExportMkFile(const char *file, const unsigned char *password, uint32_t passwordLen);
int NORVANE_TESK_ImportMkFile(const char *file, const unsigned char *password, uint32_t passwordLen);
// For the key-management agent library, beside the adapter's loaded store (same constant, callbacks and
// node-wide lock):
// A new key-store pair made by the component as master: a new root key and the inner-key domain 0's
// key 1. Never replaces a file, and refused while this process has the component loaded. 0, 1, or the
// component's code.
int NORVANE_TESK_CreateKeyStoreFiles(const char *primary, const char *standby);
// One plain master key read from the files as they stand (primary, else standby; a null or empty name is
// skipped) under the key-store lock. keyLen: capacity in, key length out. 0; 1 on bad arguments, no
// constant or no such key in a readable file.
int NORVANE_TESK_ReadFileMk(const char *primary, const char *standby, uint32_t domainId, uint32_t keyId,
                            unsigned char *key, uint32_t *keyLen);
// Registers a plain master key (1 to 112 bytes) in an existing key-store pair and activates it, with the
// component as master (for laying a node; refused while this process has the store loaded). 0, 1, or the
// component's code.
int NORVANE_TESK_RegisterFileMk(const char *primary, const char *standby, uint32_t domainId, uint32_t keyId,
                                const unsigned char *key, uint32_t keyLen);
// Removes the change counter and the key-store lock of a sandbox root (its real path, or as named when
// it no longer exists), for tearing sandboxes down, never for a node: only objects of this process's
// user, of mode 0600, that name that root, and only while no process of the root has them attached
// (TeskRootObjectsRelease of tesk_root_ipc.h). 0 when none is left; 1 for an empty root or objects kept,
// with why (when not null) set to one line that says which and why.
int NORVANE_TESK_RemoveRootObjects(const char *root, std::string *why = nullptr);
// Counts a change for the other processes (an atomic add on the node's counter).
int NORVANE_update_shm(void);

// Test hooks: reloads done by this process, and the counter value it last loaded.
uint32_t TEST_NORVANE_TESK_ReloadCount(void);
uint32_t TEST_NORVANE_TESK_SelfVersion(void);
