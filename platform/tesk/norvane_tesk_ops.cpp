// The adapter's operations: each first reloads a store another process changed, then calls the
// component under the reload lock held for reading.
#include <openssl/evp.h>
#include <string.h>

#include "norvane_tesk.h"
#include "cac.h"
#include "norvane_tesk_internal.h"
#include "sdp.h"
#include "tesk_api.h"
#include "tesk_platform.h"

namespace {

// Forwards the adapter's calls to the component and hands its code back as an int. Plain calls run
// through OnCurrentStore, while Encrypt and Decrypt take the read lock themselves, so that buffers
// and Base64 are handled outside it. UpdateMK, ActiveMK and NORVANE_update_shm raise the node's
// change counter, which tells other processes to reload at their next call. Arrays and texts
// handed out come from KL_TESK_MemAlloc and belong to the caller.
constexpr uint32_t kEncryptAlg = ULSEC_ALGID_AES128_CBC;
// Goes to the component on export only; import passes just the file and password, so a change here
// applies to files written from then on.
constexpr uint32_t kExportIterations = 1000;

// Four characters for each started group of three bytes: 16 bytes give (16 + 2) / 3 * 4 = 24.
// Encrypt compares the encoder's own count with this.
uint32_t Base64Len(uint32_t n) { return (n + 2) / 3 * 4; }

}  // namespace

int NORVANE_TESK_GetMkInfo(uint32_t domainId, uint32_t keyId, KL_MK_INFO_STRU *info, unsigned char *key,
                           uint32_t *keyLen) {
  if (check_modified_and_load_key() != 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "check failed or load keystore failed.\n");
    return 1;
  }
  TeskReadLock lock;
  if (!lock.ok()) return 1;
  TeskMkInfo detail;
  uint32_t rc = TeskGetMkDetail(domainId, keyId, &detail, key, keyLen);
  if (rc != ULSEC_SUCCESS) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "TeskGetMkDetail failed, ret=%u.\n", rc);
    return static_cast<int>(rc);
  }
  // A caller that wants only the key bytes may pass a null info. The copy is by bytes, so
  // KL_MK_INFO_STRU has to match the leading part of TeskMkInfo; change the two together.
  if (info != nullptr) memcpy(info, &detail, sizeof(*info));
  KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK GetMkInfo over ret=%u.\n", rc);
  return 0;
}

int NORVANE_TESK_GetKeyId_List(uint32_t domainId, uint32_t **list, uint32_t *num) {
  if (num == nullptr || list == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "parameter is null.\n");
    return 1;
  }
  *num = 0;
  *list = nullptr;
  if (check_modified_and_load_key() != 0) KL_TESK_LOG(ULSEC_LOG_ERROR, "check failed or load keystore failed.\n");
  TeskReadLock lock;
  if (!lock.ok()) return 1;
  int32_t count = TeskGetMkCount();
  if (count <= 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "master key count is 0.\n");
    return 1;
  }
  // Sized for the keys of the whole store, because how many belong to this domain is known only
  // after the walk. That bounds n by count.
  auto *ids = static_cast<uint32_t *>(KL_TESK_MemAlloc(__LINE__, __FILE__, sizeof(uint32_t) * static_cast<size_t>(count)));
  if (ids == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "alloc tmpKeyId mem fail\n");
    return 1;
  }
  uint32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    TeskMkInfo info;
    uint32_t rc = TeskGetMk(i, &info);
    if (rc != ULSEC_SUCCESS) {
      KL_TESK_LOG(ULSEC_LOG_ERROR, "Failed to TeskGetMk, i=%d, ulDomainId=%d.\n", i, static_cast<int>(domainId));
      // The outputs were emptied at the start and are set only after a full walk, so a failure
      // here leaves the caller with null and 0, not a partial list.
      KL_TESK_MemFree(__LINE__, __FILE__, ids);
      return static_cast<int>(rc);
    }
    if (info.domainId == domainId) ids[n++] = info.keyId;
  }
  int ret = 0;
  if (n == 0) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "the Mk_Info num is zero in domain[%d].\n", static_cast<int>(domainId));
    KL_TESK_MemFree(__LINE__, __FILE__, ids);
    // A domain without keys is an error to the caller, not an empty list; no array is handed out
    // for it.
    ret = ULSEC_ERR_MK_NOT_FOUND;
  } else {
    *list = ids;
    *num = n;
  }
  KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK getkeyidlist over ret=%d.\n", ret);
  return ret;
}

// Does not touch the node's change counter, unlike UpdateMK and ActiveMK, so a renewal by itself
// does not prompt other processes to reload.
int NORVANE_TESK_UpdateRootKey(void) {
  return OnCurrentStore([] {
    uint32_t rc = TeskUpdateRootKey(nullptr, 0);
    if (rc != ULSEC_SUCCESS) KL_TESK_LOG(ULSEC_LOG_ERROR, "TeskUpdateRootKey failed, ret=%u.\n", rc);
    KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK UpdateRootkey over ret=%u.\n", rc);
    return static_cast<int>(rc);
  });
}

int NORVANE_TESK_UpdateMK(uint32_t domainId, uint32_t keyId, const unsigned char *key, uint32_t keyLen) {
  return OnCurrentStore([&] {
    uint32_t rc = TeskRegisterMkEx(domainId, keyId, key, keyLen);
    if (rc != ULSEC_SUCCESS) KL_TESK_LOG(ULSEC_LOG_ERROR, "TeskRegisterMkEx failed, ret=%u.\n", rc);
    // Counted whatever rc says. After a refused key the other processes reload once for nothing,
    // which costs less than missing a change. The count is made while the read lock is still held.
    TeskCountChange();
    KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK UpdateMK over ret=%u.shm verison %u\n", rc, TeskShmVersion());
    return static_cast<int>(rc);
  });
}

int NORVANE_TESK_ActiveMK(uint32_t domainId, uint32_t keyId) {
  return OnCurrentStore([&] {
    uint32_t rc = TeskActivateMk(domainId, keyId);
    if (rc != ULSEC_SUCCESS) KL_TESK_LOG(ULSEC_LOG_ERROR, "TeskActivateMk failed, ret=%u.\n", rc);
    TeskCountChange();
    KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK ActiveMK over ret=%u.shm version %u\n", rc, TeskShmVersion());
    return static_cast<int>(rc);
  });
}

int NORVANE_TESK_CheckKeyStore(int rewriteIfBad, uint64_t *rewriteCode) {
  return OnCurrentStore([&] {
    uint32_t rc = TeskCheckKeyStore(static_cast<uint32_t>(rewriteIfBad), rewriteCode);
    if (rc != ULSEC_SUCCESS) KL_TESK_LOG(ULSEC_LOG_ERROR, "NORVANE_TESK_CheckKeyStore failed, ret=%u.\n", rc);
    return static_cast<int>(rc);
  });
}

int NORVANE_TESK_GetCipherDataLen(uint32_t plainLen, uint32_t *cipherLen) {
  if (cipherLen == nullptr || plainLen >= 0xFFFFFFB0u - 16) return ULSEC_ERR_INVALID_ARG;
  // What NORVANE_TESK_Encrypt writes: the header, the padded data, as Base64.
  uint64_t raw = SDP_CIPHER_HDR_LEN + (uint64_t{plainLen} / 16 + 1) * 16;
  // Done in 64 bits because Base64 adds a third: a plainLen of 3 GiB passes the check at the top,
  // yet its text would not fit the 32-bit result and is refused below.
  uint64_t text = (raw + 2) / 3 * 4;
  if (text > 0xFFFFFFFFu) return ULSEC_ERR_INVALID_ARG;
  *cipherLen = static_cast<uint32_t>(text);
  return 0;
}

int NORVANE_TESK_Encrypt(uint32_t domainId, const unsigned char *plain, uint32_t plainLen, char **cipherText,
                         uint32_t *cipherTextLen) {
  if (plain == nullptr || cipherText == nullptr || cipherTextLen == nullptr) return 1;
  uint32_t textLen = 0, rawLen = 0;
  // textLen counts the characters without the closing NUL, hence the + 1 at its allocation. rawLen
  // is the capacity of raw and goes to SdpEncryptEx by pointer.
  if (NORVANE_TESK_GetCipherDataLen(plainLen, &textLen) != 0 || SdpGetCipherDataLenEx(plainLen, &rawLen) != 0) {
    return ULSEC_ERR_INVALID_ARG;
  }
  if (check_modified_and_load_key() != 0) return 1;
  auto *raw = static_cast<uint8_t *>(KL_TESK_MemAlloc(__LINE__, __FILE__, rawLen));
  auto *text = static_cast<char *>(KL_TESK_MemAlloc(__LINE__, __FILE__, textLen + 1));
  int rc = (raw == nullptr || text == nullptr) ? 1 : 0;
  if (rc == 0) {
    // The inner block ends the lock as soon as the component has answered; the encoding below
    // needs no store.
    TeskReadLock lock;
    rc = lock.ok() ? static_cast<int>(SdpEncryptEx(domainId, kEncryptAlg, plain, plainLen, raw, &rawLen)) : 1;
  }
  if (rc == 0) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text), raw, static_cast<int>(rawLen));
    if (n < 0 || static_cast<uint32_t>(n) != Base64Len(rawLen)) rc = 1;
    if (rc == 0) {
      *cipherText = text;
      *cipherTextLen = static_cast<uint32_t>(n);
      // Ownership has passed to the caller, so the shared clean-up below must no longer see the
      // pointer.
      text = nullptr;
    }
  }
  if (raw != nullptr) UlsecCleanse(raw, rawLen);
  KL_TESK_MemFree(__LINE__, __FILE__, raw);
  KL_TESK_MemFree(__LINE__, __FILE__, text);
  return rc;
}

int NORVANE_TESK_Decrypt(uint32_t domainId, const char *cipherText, uint32_t cipherTextLen, unsigned char **plain,
                         uint32_t *plainLen) {
  // A length that is a non-zero multiple of 4 is at least 4, which keeps the two looks at the last
  // characters further down inside the text.
  if (cipherText == nullptr || plain == nullptr || plainLen == nullptr || cipherTextLen == 0 ||
      cipherTextLen % 4 != 0) {
    return 1;
  }
  if (check_modified_and_load_key() != 0) return 1;
  // Upper bound for both the decoded bytes and the plain data; out gets one byte more for the NUL
  // added on success.
  uint32_t cap = cipherTextLen / 4 * 3;
  auto *raw = static_cast<uint8_t *>(KL_TESK_MemAlloc(__LINE__, __FILE__, cap));
  auto *out = static_cast<uint8_t *>(KL_TESK_MemAlloc(__LINE__, __FILE__, cap + 1));
  int rc = (raw == nullptr || out == nullptr) ? 1 : 0;
  int n = 0;
  if (rc == 0) {
    n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char *>(cipherText), static_cast<int>(cipherTextLen));
    if (n < 0) rc = 1;
    // The decoder counts the bytes behind "=" padding too.
    if (rc == 0 && cipherText[cipherTextLen - 1] == '=') --n;
    // For "TQ==" the decoder reports 3 bytes; the two "=" bring n down to the 1 byte that is real.
    if (rc == 0 && cipherText[cipherTextLen - 2] == '=') --n;
  }
  uint32_t outLen = cap;
  for (int attempt = 0; rc == 0 && attempt < 2; ++attempt) {
    {
      // The lock must be released before the reload below, since a reload is kept out while a
      // thread holds it for reading.
      TeskReadLock lock;
      // Reset for each attempt, because the first call may have changed it.
      outLen = cap;
      rc = lock.ok() ? static_cast<int>(SdpDecryptEx(domainId, raw, static_cast<uint32_t>(n), out, &outLen)) : 1;
    }
    // A key another process added since: reload once and try again.
    if (rc != ULSEC_ERR_MK_NOT_FOUND || attempt == 1) break;
    (void)check_modified_and_load_key();
    // Lets the loop condition pass for the second attempt. The reload's own result is ignored: if
    // the key is still missing, the second attempt ends with ULSEC_ERR_MK_NOT_FOUND and that is
    // returned.
    rc = 0;
  }
  if (rc == 0) {
    out[outLen] = 0;
    *plain = out;
    *plainLen = outLen;
    // From here the caller owns the plain data. On failure out stays set and is wiped before it is
    // freed, as it may hold part of the plain data.
    out = nullptr;
  }
  if (raw != nullptr) UlsecCleanse(raw, cap);
  if (out != nullptr) UlsecCleanse(out, cap + 1);
  KL_TESK_MemFree(__LINE__, __FILE__, raw);
  KL_TESK_MemFree(__LINE__, __FILE__, out);
  return rc;
}

int NORVANE_TESK_GetMkNum(uint32_t *num) {
  if (num == nullptr) return 1;
  return OnCurrentStore([&] {
    int32_t n = TeskGetMkCount();
    // A negative count is a failure, not a number of keys; *num is left as it was.
    if (n < 0) return 1;
    *num = static_cast<uint32_t>(n);
    return 0;
  });
}

int NORVANE_TESK_CreateMK(uint32_t domainId, uint32_t *keyId) {
  // No change is counted here, nor by Delete, ExportMkFile or ImportMkFile. The component's code
  // comes back unchanged, for example when the domain takes its keys only by import.
  return OnCurrentStore([&] { return static_cast<int>(TeskCreateMkEx(domainId, keyId)); });
}

int NORVANE_TESK_Delete(uint32_t domainId, uint32_t keyId) {
  return OnCurrentStore([&] { return static_cast<int>(TeskRmvMk(domainId, keyId)); });
}

int NORVANE_TESK_ExportMkFile(const char *file, const unsigned char *password, uint32_t passwordLen) {
  return OnCurrentStore([&] { return static_cast<int>(TeskExportMkFileEx(file, password, passwordLen, kExportIterations)); });
}

int NORVANE_TESK_ImportMkFile(const char *file, const unsigned char *password, uint32_t passwordLen) {
  return OnCurrentStore([&] { return static_cast<int>(TeskImportMkFileEx(file, password, passwordLen)); });
}

// Brings this process up to date first and counts only if that worked; a failed reload returns 1
// with the counter untouched.
int NORVANE_update_shm(void) {
  if (check_modified_and_load_key() != 0) return 1;
  TeskCountChange();
  return 0;
}
