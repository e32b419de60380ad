// The key-management component's public interface: life cycle, master keys, domains and key types, the
// root key, key-store maintenance and the master-key export file. Every operation answers a result code
// of ulsec.h (0 success) unless it says otherwise.
//
// An operation is usable while the lock set exists (else 155, or -1 for the counts); a managing
// operation also needs role master (else 279). Master keys leave the component only through the
// caller's buffers; every local copy is zeroed. Every change of master keys, statuses or the root key is
// written to both key-store files before it is reported; a failed write puts memory back as it was.
#pragma once

#include <stdint.h>

#include "tesk_ksf.h"
#include "ulsec.h"

// Domain ids reserved for the component itself.
constexpr uint32_t TESK_PRIVACY_DOMAIN_MIN = 1024;
constexpr uint32_t TESK_PRIVACY_DOMAIN_MAX = 1056;
constexpr uint32_t TESK_MK_HASH_LEN = 8;

// ---- Life cycle. ----
// role 0 agent (never creates a store nor repairs a file at load) or 1 master. 0, or 286 when the store
// was loaded from a file not read completely; 254 when already running.
uint32_t TeskInitializeEx(uint32_t role, const TeskKsfName *ksfName, uint32_t reserved1, uint32_t reserved2,
                          bool takeLock);
uint32_t TeskFinalizeEx(void);
uint32_t TeskResetEx(void);
uint32_t TeskSetRoleType(uint32_t role);

// The base layer's life cycle around the interface: the lock set, then the interface.
uint32_t UlsecInitializeEx(uint32_t role, const TeskKsfName *files, uint32_t reserved1, uint32_t reserved2);
uint32_t UlsecFinalizeEx(void);
uint32_t UlsecResetEx(void);
uint32_t UlsecSetRole(uint32_t role);

// ---- Master keys (managing). ----
uint32_t TeskCreateMkEx(uint32_t domainId, uint32_t *keyIdOut);
// key: 1..112 bytes; only into a domain of registered keys (domainKeyFrom 1).
uint32_t TeskRegisterMkEx(uint32_t domainId, uint32_t keyId, const uint8_t *key, uint32_t keyLen);
uint32_t TeskRmvMk(uint32_t domainId, uint32_t keyId);
uint32_t TeskSetMkStatus(uint32_t domainId, uint32_t keyId, uint8_t status);
// Makes the key the domain's one active key; every other key of the domain that was not inactive
// becomes inactive.
uint32_t TeskActivateMk(uint32_t domainId, uint32_t keyId);
uint32_t TeskSetMkMaxCount(uint32_t count);  // 1..4096

// ---- Master-key reads (usable). keyLenInOut: capacity in, key length out. ----
int32_t TeskGetMkCount(void);
uint32_t TeskGetMk(int32_t index, TeskMkInfo *infoOut);
uint32_t TeskGetMkCountByDomain(uint32_t domainId);
uint32_t TeskGetMaxMkId(uint32_t domainId, uint32_t *idOut);
uint32_t TeskGetMinMkId(uint32_t domainId, uint32_t *idOut);
// Notifies ULSEC_TESK_NTF_USING_EXPIRED_MK when the key expired the grace days (60) or more ago, and
// still returns it.
uint32_t TeskGetMkDetail(uint32_t domainId, uint32_t keyId, TeskMkInfo *infoOut, uint8_t *keyBuf,
                         uint32_t *keyLenInOut);
uint32_t TeskGetMkDetailByHash(const uint8_t *hash, uint32_t hashLen, TeskMkInfo *infoOut, uint8_t *keyBuf,
                               uint32_t *keyLenInOut);
uint32_t TeskGetMkInfoByContent(const uint8_t *key, uint32_t keyLen, TeskMkInfo *infoOut);
uint32_t TeskGetActiveMk(uint32_t domainId, TeskMkInfo *infoOut, uint8_t *keyBuf, uint32_t *keyLenInOut);
// With several active keys in the domain, the last in array order (as TeskGetActiveMk).
uint32_t TeskGetActiveMkWithHash(uint32_t domainId, uint8_t *keyBuf, uint32_t *keyLenInOut, uint32_t *keyIdOut,
                                 uint8_t *hashBuf, uint32_t hashBufLen);
// The key (domain, key id) when its hash matches; otherwise the last key in the store with that hash.
uint32_t TeskGetMkByIDHash(uint32_t domainId, uint32_t keyId, const uint8_t *hash, uint32_t hashLen,
                           uint8_t *keyBuf, uint32_t *keyLenInOut);
uint32_t TeskGetMkHash(uint32_t domainId, uint32_t keyId, uint8_t *hashOut, uint32_t *hashLenInOut);
uint32_t TeskGetMkStatus(uint32_t domainId, uint32_t keyId, uint8_t *statusOut);

// ---- Domains and key types (memory only, never written to files). ----
uint32_t TeskAddDomainEx(const TeskCfgDomainInfo *info);
uint32_t TeskRmvDomainEx(uint32_t domainId);
uint32_t TeskAddDomainKeyTypeEx(uint32_t domainId, const TeskCfgKeyType *keyTypeCfg);
uint32_t TeskRmvDomainKeyTypeEx(uint32_t domainId, uint16_t keyType);
int32_t TeskGetDomainCount(void);
uint32_t TeskGetDomain(int32_t index, TeskCfgDomainInfo *infoOut);

// ---- Root key. ----
uint32_t TeskSetDefaultRootKeyCfg(const TeskCfgRootKey *cfg);
uint32_t TeskSetRootKeyCfg(const TeskCfgRootKey *cfg);
uint32_t TeskGetRootKeyCfg(TeskCfgRootKey *cfgOut);
uint32_t TeskGetRootKeyInfo(TeskRkAttributes *attrOut);
uint32_t TeskUpdateRootKey(const uint8_t *entropy, uint32_t entropyLen);

// ---- Key-store maintenance. ----
// Reads both files completely; the result is the code of the last file that failed (0 when both read).
// With rewrite 1 a failed file is repaired from the other, or both are rewritten from memory under a new
// root key when neither reads; the repair's code goes to *rewriteErrOut.
uint32_t TeskCheckKeyStore(uint32_t rewrite, uint64_t *rewriteErrOut);
uint32_t TeskGenerateKsfAll(const char *fileName);
uint32_t TeskGenerateKsfByDomain(uint32_t domainId, const char *fileName);
uint32_t TeskGetUpdateNumFromMem(uint32_t *counterOut);
uint32_t TeskGetUpdateNumFromFile(const char *fileName, uint32_t *counterOut);
uint32_t TeskSecureEraseKeystore(void);
void TeskRefreshMkMaskEx(void);

// ---- The master-key export file (tesk_mkf.cpp). ----
// 32 + 140 + 192 x N + 32 bytes for N keys; the keys are sealed under keys derived from the password
// with 1 to 100,000 PBKDF2 iterations (a file naming more is refused on import with 15).
uint32_t TeskExportMkFileEx(const char *fileName, const uint8_t *password, uint32_t passwordLen,
                            uint32_t iterations);
// Replaces every master key of the store by those of the file (both key-store files written); any
// failure leaves memory and both files unchanged.
uint32_t TeskImportMkFileEx(const char *fileName, const uint8_t *password, uint32_t passwordLen);

// ---- Shared by the interface's files. ----
bool CanUseTesk(void);
bool CanManageTesk(void);
bool TeskIsPrivacyDomain(uint32_t domainId);
