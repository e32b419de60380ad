// Digest and HMAC over lists of buffers, and their checks.
#include <openssl/crypto.h>

#include "cac.h"
#include "ulsec.h"

bool UlsecCreateHashCode(uint32_t algorithm, const UlsecBuff *items, uint32_t count, UlsecBuff *out) {
  if (out == nullptr || (items == nullptr && count != 0)) return false;
  CacCtx ctx = nullptr;
  uint32_t rc = CacDigestInit(&ctx, algorithm);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacDigestInit() = %u", rc);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (CacDigestUpdate(ctx, items[i].buff, items[i].len) != ULSEC_SUCCESS) {
      CacDigestReleaseCtx(&ctx);
      return false;
    }
  }
  return CacDigestFinal(&ctx, out->buff, &out->len) == ULSEC_SUCCESS;
}

uint32_t UlsecCheckIntegrity(uint32_t algorithm, const UlsecBuff *items, uint32_t count, const uint8_t *expected,
                             uint32_t expectedLen) {
  if (expected == nullptr || expectedLen == 0) return ULSEC_ERR_INVALID_ARG;
  UlsecBuff digest{static_cast<uint8_t *>(UlsecMemAlloc(expectedLen)), expectedLen};
  if (digest.buff == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Allocate memory(len=%u) fail.", expectedLen);
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  uint32_t rc = ULSEC_SUCCESS;
  if (!UlsecCreateHashCode(algorithm, items, count, &digest)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Generate hash fail.");
    rc = ULSEC_ERR_HASH_CREATE;
  } else if (digest.len != expectedLen || UlsecMemCmp(digest.buff, expected, expectedLen) != 0) {
    rc = ULSEC_ERR_HASH_MISMATCH;
  }
  UlsecMemClearFree(digest.buff, expectedLen);
  return rc;
}

uint32_t UlsecCreateHmacCode(uint32_t algorithm, const UlsecBuff *items, uint32_t count, const UlsecBuff *key,
                             UlsecBuff *out) {
  if (key == nullptr || out == nullptr || (items == nullptr && count != 0)) return ULSEC_ERR_INVALID_ARG;
  CacCtx ctx = nullptr;
  uint32_t rc = CacHmacInit(&ctx, algorithm, key->buff, key->len);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The function CacHmacInit return %u", rc);
    return rc;
  }
  for (uint32_t i = 0; i < count; ++i) {
    rc = CacHmacUpdate(ctx, items[i].buff, items[i].len);
    if (rc != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "The function CacHmacUpdate return %u", rc);
      CacHmacReleaseCtx(&ctx);
      return rc;
    }
  }
  return CacHmacFinal(&ctx, out->buff, &out->len);
}

uint32_t UlsecCheckHmacCode(uint32_t algorithm, const UlsecBuff *items, uint32_t count, const UlsecBuff *key,
                            const UlsecBuff *expected) {
  if (items == nullptr || count == 0 || key == nullptr || expected == nullptr || expected->buff == nullptr ||
      expected->len == 0 || expected->len < CacHMACSize(algorithm)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "%s - %d, parameter invalid.", __func__, __LINE__);
    return ULSEC_ERR_INVALID_ARG;
  }
  UlsecBuff mac{static_cast<uint8_t *>(UlsecMemAlloc(expected->len)), expected->len};
  if (mac.buff == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Allocate Memory(size=%u) fail.", expected->len);
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  uint32_t rc = UlsecCreateHmacCode(algorithm, items, count, key, &mac);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Above function return %u", rc);
  } else if (CRYPTO_memcmp(mac.buff, expected->buff, mac.len) != 0) {
    rc = ULSEC_ERR_HMAC_MISMATCH;
  }
  UlsecMemClearFree(mac.buff, expected->len);
  return rc;
}
