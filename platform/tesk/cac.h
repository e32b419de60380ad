// The component's crypto adapter: the only place that touches OpenSSL. Algorithm ids map to OpenSSL
// ciphers and digests; results are the codes of ulsec.h (0, 51, 52, 101, 151, 152). Streaming contexts
// are opaque and belong to their caller; the finishing and release functions free them and null the
// caller's variable. Messages go through UlsecLog at level 2.
#pragma once

#include <stdint.h>

enum : uint32_t {
  ULSEC_ALGID_AES128_CBC = 5,
  ULSEC_ALGID_AES256_CBC = 7,
  ULSEC_ALGID_SHA256 = 0x404,
  ULSEC_ALGID_SHA384 = 0x405,
  ULSEC_ALGID_SHA512 = 0x406,
  ULSEC_ALGID_HMAC_SHA256 = 0x804,
  ULSEC_ALGID_HMAC_SHA384 = 0x805,
  ULSEC_ALGID_HMAC_SHA512 = 0x806,
  ULSEC_ALGID_PBKDF2_HMAC_SHA256 = 0xC04,
  ULSEC_ALGID_PBKDF2_HMAC_SHA384 = 0xC05,
  ULSEC_ALGID_PBKDF2_HMAC_SHA512 = 0xC06,
};

enum : uint32_t {
  CAC_ALGTYPE_UNKNOWN = 0,
  CAC_ALGTYPE_SYMM = 1,
  CAC_ALGTYPE_HMAC = 2,
  CAC_ALGTYPE_DIGEST = 3,
  CAC_ALGTYPE_PBKDF2 = 4,
};

using CacCtx = void *;

uint32_t CacInitRng(void);
// Random bytes from OpenSSL's private generator, under thread lock 2. The first call of the process, and
// every 2^23rd after it, first seeds the generator with 64 bytes of the host's entropy.
uint32_t CacRandom(uint8_t *buffer, uint32_t length);
// Test hook: the number of CacRandom calls so far in this process.
uint32_t TEST_CacRandomCallCount(void);

uint32_t CacAlgIdToType(uint32_t id);

uint32_t CacDigest(uint32_t id, const uint8_t *data, uint32_t dataLen, uint8_t *out, uint32_t *outLen);
uint32_t CacDigestInit(CacCtx *ctxVar, uint32_t id);
uint32_t CacDigestUpdate(CacCtx ctx, const uint8_t *data, uint32_t dataLen);
uint32_t CacDigestFinal(CacCtx *ctxVar, uint8_t *out, uint32_t *outLen);
void CacDigestReleaseCtx(CacCtx *ctxVar);

uint32_t CacHMACSize(uint32_t id);
uint32_t CacHmac(uint32_t id, const uint8_t *key, uint32_t keyLen, const uint8_t *data, uint32_t dataLen,
                 uint8_t *out, uint32_t *outLen);
uint32_t CacHmacInit(CacCtx *ctxVar, uint32_t id, const uint8_t *key, uint32_t keyLen);
uint32_t CacHmacUpdate(CacCtx ctx, const uint8_t *data, uint32_t dataLen);
uint32_t CacHmacFinal(CacCtx *ctxVar, uint8_t *out, uint32_t *outLen);
void CacHmacReleaseCtx(CacCtx *ctxVar);

uint32_t CacPbkdf2(uint32_t id, const uint8_t *password, uint32_t passwordLen, const uint8_t *salt,
                   uint32_t saltLen, int32_t iterations, uint32_t outLen, uint8_t *out);

uint32_t CacSymmBlockSize(uint32_t id);
uint32_t CacSymmIvLen(uint32_t id);
uint32_t CacSymmKeyLen(uint32_t id);
// *cipherLen: capacity in, ciphertext length out. PKCS#7 padding: (plainLen / 16 + 1) * 16 bytes.
uint32_t CacEncrypt(uint32_t id, const uint8_t *key, uint32_t keyLen, const uint8_t *iv, uint32_t ivLen,
                    const uint8_t *plain, uint32_t plainLen, uint8_t *cipher, uint32_t *cipherLen);
// *plainLen: capacity in, plaintext length out. A wrong key fails at the padding check (101).
uint32_t CacDecrypt(uint32_t id, const uint8_t *key, uint32_t keyLen, const uint8_t *iv, uint32_t ivLen,
                    const uint8_t *cipher, uint32_t cipherLen, uint8_t *plain, uint32_t *plainLen);
