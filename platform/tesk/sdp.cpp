// Data protection with work keys derived from the domain's master keys.
#include "sdp.h"

#include <openssl/crypto.h>
#include <string.h>

#include "cac.h"
#include "tesk_api.h"
#include "tesk_ksf_format.h"
#include "ulsec_hostfile.h"

using tesk_fmt::Order;
namespace f = tesk_fmt;

namespace {

constexpr uint32_t kSaltLen = 8;
constexpr uint32_t kMaxSymmKey = 128;
constexpr uint32_t kOtherClassKey = 128;
constexpr uint32_t kMaxIv = 16;
constexpr uint32_t kMaxMac = 64;
constexpr uint32_t kMinTrailer = SDP_HMAC_HDR_LEN + 1, kMaxTrailer = SDP_HMAC_HDR_LEN + kMaxMac;

void EncodeHdr(const SdpCipherHdr &h, uint8_t *out) {
  memset(out, 0, SDP_CIPHER_HDR_LEN);
  f::PutU32(out, h.version, Order::kBig);
  f::PutU32(out + 4, h.hmacFlag, Order::kBig);
  f::PutU32(out + 8, h.domainId, Order::kBig);
  f::PutU32(out + 12, h.keyId, Order::kBig);
  f::PutU32(out + 16, h.cipherAlgId, Order::kBig);
  memcpy(out + 20, h.mkHash, 8);
  memcpy(out + 28, h.salt, 8);
  memcpy(out + 36, h.iv, 16);
  f::PutU32(out + 60, h.cipherLen, Order::kBig);
}

SdpCipherHdr DecodeHdr(const uint8_t *in) {
  SdpCipherHdr h{};
  h.version = f::GetU32(in, Order::kBig);
  h.hmacFlag = f::GetU32(in + 4, Order::kBig);
  h.domainId = f::GetU32(in + 8, Order::kBig);
  h.keyId = f::GetU32(in + 12, Order::kBig);
  h.cipherAlgId = f::GetU32(in + 16, Order::kBig);
  memcpy(h.mkHash, in + 20, 8);
  memcpy(h.salt, in + 28, 8);
  memcpy(h.iv, in + 36, 16);
  memcpy(h.reserve, in + 52, 8);
  h.cipherLen = f::GetU32(in + 60, Order::kBig);
  return h;
}

bool CheckCipherTextHdr(const SdpCipherHdr &h) {
  return (h.version == 2 || h.version == 3) && h.hmacFlag <= 1 &&
         CacAlgIdToType(h.cipherAlgId) != CAC_ALGTYPE_UNKNOWN && h.cipherLen != 0;
}

uint32_t DeriveWorkKey(const uint8_t *mk, uint32_t mkLen, const uint8_t *salt, uint32_t len, uint8_t *out) {
  return CacPbkdf2(ULSEC_ALGID_PBKDF2_HMAC_SHA256, mk, mkLen, salt, kSaltLen, 1, len, out) == ULSEC_SUCCESS
             ? ULSEC_SUCCESS
             : ULSEC_ERR_KEY_DERIVE;
}

// Work key from the header's master key (by id and hash, falling back to the hash alone).
uint32_t GetWorkKeyByIDHash(const SdpCipherHdr &h, const uint8_t *salt, uint32_t len, uint8_t *out) {
  uint8_t mk[TESK_MK_KEY_CAPACITY];
  UlsecWipeGuard wipe(mk, sizeof(mk));
  uint32_t mkLen = sizeof(mk);
  uint32_t rc = TeskGetMkByIDHash(h.domainId, h.keyId, h.mkHash, sizeof(h.mkHash), mk, &mkLen);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] TESK get MK failed.");
    return rc;
  }
  if (DeriveWorkKey(mk, mkLen, salt, len, out) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] GetWorkKeyByIDHash CAC pbkdf2 derive WK failed.");
    return ULSEC_ERR_KEY_DERIVE;
  }
  return ULSEC_SUCCESS;
}

// The active master key of the domain, its id and hash into the header.
uint32_t GetActiveMk(uint32_t domainId, SdpCipherHdr *h, uint8_t *mk, uint32_t *mkLen) {
  return TeskGetActiveMkWithHash(domainId, mk, mkLen, &h->keyId, h->mkHash, sizeof(h->mkHash));
}

uint32_t EncryptWithHmac(uint32_t domainId, uint32_t cipherAlgId, uint32_t hmacAlgId, uint32_t version,
                         const uint8_t *plain, uint32_t plainLen, uint8_t *cipher, uint32_t *cipherLenInOut) {
  if (plain == nullptr || cipher == nullptr || cipherLenInOut == nullptr || plain == cipher) {
    return ULSEC_ERR_INVALID_ARG;
  }
  uint32_t needed = 0;
  if (uint32_t rc = SdpGetCipherDataLenWithHmacEx(plainLen, &needed); rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] SdpGetCipherDataLenWithHmacEx fail. returnValue=%u", rc);
    return ULSEC_ERR_INVALID_ARG;
  }
  if (*cipherLenInOut < needed) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Buffer for cipher text is not enough.");
    return ULSEC_ERR_OUTPUT_BUFF_SMALL;
  }
  memset(cipher, 0, SDP_CIPHER_HDR_LEN);
  uint32_t cls = 0, keyLen = 0, ivLen = 0, macLen = 0, hmacCls = 0;
  uint32_t rc = SdpGetAlgPropertyEx(cipherAlgId, &cls, &keyLen, &ivLen, nullptr);
  if (rc != ULSEC_SUCCESS) return rc;
  if (cls != CAC_ALGTYPE_SYMM) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] alg(%u) type(%u) not Symm.", cipherAlgId, cls);
    return ULSEC_ERR_ALG_TYPE;
  }
  rc = SdpGetAlgPropertyEx(hmacAlgId, &hmacCls, nullptr, nullptr, &macLen);
  if (rc != ULSEC_SUCCESS) return rc;
  if (hmacCls != CAC_ALGTYPE_HMAC) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] alg(%u) type(%u) not HMAC.", hmacAlgId, hmacCls);
    return ULSEC_ERR_ALG_TYPE;
  }
  uint32_t hmacKeyLen = version == 2 ? 16 : kOtherClassKey;
  SdpCipherHdr h{};
  uint8_t hmacSalt[kSaltLen];
  if (CacRandom(h.salt, kSaltLen) != ULSEC_SUCCESS || CacRandom(hmacSalt, kSaltLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC calculate random failed.");
    return ULSEC_ERR_RANDOM;
  }
  uint8_t wk[kMaxSymmKey], hwk[kOtherClassKey], mk[TESK_MK_KEY_CAPACITY];
  UlsecWipeGuard wipeWk(wk, sizeof(wk)), wipeHwk(hwk, sizeof(hwk)), wipeMk(mk, sizeof(mk));
  uint32_t mkLen = sizeof(mk);
  rc = GetActiveMk(domainId, &h, mk, &mkLen);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] FillHeaderWithHmacEx - Get MK failed.");
    return rc;
  }
  if (DeriveWorkKey(mk, mkLen, h.salt, keyLen, wk) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC pbkdf2 derive encrypt key failed.");
    return ULSEC_ERR_KEY_DERIVE;
  }
  if (DeriveWorkKey(mk, mkLen, hmacSalt, hmacKeyLen, hwk) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC pbkdf2 derive hmac key failed.");
    return ULSEC_ERR_KEY_DERIVE;
  }
  UlsecCleanse(mk, sizeof(mk));
  if (CacRandom(h.iv, ivLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC calculate random failed.");
    return ULSEC_ERR_RANDOM;
  }
  h.version = version;
  h.hmacFlag = 1;
  h.domainId = domainId;
  h.cipherAlgId = cipherAlgId;
  uint32_t outLen = needed - SDP_CIPHER_HDR_LEN;
  if (CacEncrypt(cipherAlgId, wk, keyLen, h.iv, ivLen, plain, plainLen, cipher + SDP_CIPHER_HDR_LEN, &outLen) !=
      ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC encrypt failed.");
    return ULSEC_ERR_ENCRYPT;
  }
  h.cipherLen = outLen;
  EncodeHdr(h, cipher);
  uint8_t *trailer = cipher + SDP_CIPHER_HDR_LEN + outLen;
  memset(trailer, 0, SDP_HMAC_HDR_LEN);
  f::PutU32(trailer, hmacAlgId, Order::kBig);
  memcpy(trailer + 4, hmacSalt, kSaltLen);
  f::PutU32(trailer + 16, macLen, Order::kBig);
  uint32_t written = macLen;
  if (CacHmac(hmacAlgId, hwk, hmacKeyLen, plain, plainLen, trailer + SDP_HMAC_HDR_LEN, &written) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC calculate hmac failed.");
    return ULSEC_ERR_HMAC_FAIL;
  }
  *cipherLenInOut = SDP_CIPHER_HDR_LEN + outLen + SDP_HMAC_HDR_LEN + macLen;
  return ULSEC_SUCCESS;
}

// Checks the trailer's MAC over the decrypted plaintext.
uint32_t VerifyHmacEx(const SdpCipherHdr &h, const uint8_t *trailer, uint32_t trailerLen, const uint8_t *plain,
                      uint32_t plainLen) {
  if (trailerLen < kMinTrailer) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Invalid parameter. Buffer for hmac text is not enough.");
    return ULSEC_ERR_CIPHER_BUFF;
  }
  if (trailerLen > kMaxTrailer) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Invalid parameter. Buffer for hmac text is out of bounds.");
    return ULSEC_ERR_INVALID_ARG;
  }
  if (trailer == plain) return ULSEC_ERR_INVALID_ARG;
  uint32_t hmacAlgId = f::GetU32(trailer, Order::kBig);
  if (CacAlgIdToType(hmacAlgId) != CAC_ALGTYPE_HMAC) return ULSEC_ERR_SDP_ALG;
  uint32_t macLen = CacHMACSize(hmacAlgId);
  if (trailerLen < SDP_HMAC_HDR_LEN + macLen) return ULSEC_ERR_CIPHER_BUFF;
  uint32_t hmacKeyLen = h.version == 2 ? 16 : kOtherClassKey;
  uint8_t hwk[kOtherClassKey];
  UlsecWipeGuard wipe(hwk, sizeof(hwk));
  uint32_t rc = GetWorkKeyByIDHash(h, trailer + 4, hmacKeyLen, hwk);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Get WK by KeyID failed.");
    return rc;
  }
  uint8_t mac[kMaxMac];
  uint32_t outLen = sizeof(mac);
  if (CacHmac(hmacAlgId, hwk, hmacKeyLen, plain, plainLen, mac, &outLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC calculate hmac failed.");
    return ULSEC_ERR_HMAC_FAIL;
  }
  if (CRYPTO_memcmp(mac, trailer + SDP_HMAC_HDR_LEN, macLen) != 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] HMAC failed to pass the verification.");
    return ULSEC_ERR_HMAC_MISMATCH;
  }
  return ULSEC_SUCCESS;
}

}  // namespace

uint32_t SdpGetCipherDataLenEx(uint32_t plainLen, uint32_t *cipherLenOut) {
  if (cipherLenOut == nullptr || plainLen >= 0xFFFFFFB0u) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Invalid plainlen input %u.", plainLen);
    return ULSEC_ERR_INVALID_ARG;
  }
  *cipherLenOut = plainLen + SDP_CIPHER_HDR_LEN + 16;
  return ULSEC_SUCCESS;
}

uint32_t SdpGetCipherDataLenWithHmacEx(uint32_t plainLen, uint32_t *cipherLenOut) {
  if (cipherLenOut == nullptr || plainLen >= 0xFFFFFF5Cu) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Invalid plainlen input %u.", plainLen);
    return ULSEC_ERR_INVALID_ARG;
  }
  *cipherLenOut = plainLen + SDP_CIPHER_HDR_LEN + 16 + SDP_HMAC_HDR_LEN + kMaxMac;
  return ULSEC_SUCCESS;
}

uint32_t SdpGetAlgPropertyEx(uint32_t algId, uint32_t *classOut, uint32_t *keyLenOut, uint32_t *ivLenOut,
                             uint32_t *macLenOut) {
  uint32_t cls = CacAlgIdToType(algId);
  if (cls == CAC_ALGTYPE_UNKNOWN) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC Get algorithm types failed.");
    return ULSEC_ERR_ALG_TYPE;
  }
  uint32_t keyLen = kOtherClassKey, ivLen = 0, macLen = 0;
  if (cls == CAC_ALGTYPE_SYMM) {
    keyLen = CacSymmKeyLen(algId);
    if (keyLen > kMaxSymmKey) return ULSEC_ERR_INVALID_ARG;
    if (keyLen == 0) keyLen = kOtherClassKey;
    ivLen = CacSymmIvLen(algId);
    if (ivLen > kMaxIv) return ULSEC_ERR_INVALID_ARG;
  }
  if (cls == CAC_ALGTYPE_HMAC) {
    macLen = CacHMACSize(algId);
    if (macLen > kMaxMac) return ULSEC_ERR_INVALID_ARG;
  }
  if (classOut != nullptr) *classOut = cls;
  if (keyLenOut != nullptr) *keyLenOut = keyLen;
  if (ivLenOut != nullptr) *ivLenOut = ivLen;
  if (macLenOut != nullptr) *macLenOut = macLen;
  return ULSEC_SUCCESS;
}

uint32_t SdpEncryptEx(uint32_t domainId, uint32_t cipherAlgId, const uint8_t *plain, uint32_t plainLen,
                      uint8_t *cipher, uint32_t *cipherLenInOut) {
  if (plain == nullptr || cipher == nullptr || cipherLenInOut == nullptr || plain == cipher) {
    return ULSEC_ERR_INVALID_ARG;
  }
  uint32_t needed = 0;
  if (SdpGetCipherDataLenEx(plainLen, &needed) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Buffer memset_s return an error.");
    return ULSEC_ERR_CIPHER_BUFF;
  }
  if (*cipherLenInOut < needed) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Buffer for cipher text is not enough.");
    return ULSEC_ERR_OUTPUT_BUFF_SMALL;
  }
  memset(cipher, 0, SDP_CIPHER_HDR_LEN);
  uint32_t cls = 0, keyLen = 0, ivLen = 0;
  uint32_t rc = SdpGetAlgPropertyEx(cipherAlgId, &cls, &keyLen, &ivLen, nullptr);
  if (rc == ULSEC_SUCCESS && cls != CAC_ALGTYPE_SYMM) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] alg(%u) type(%u) not Symm.", cipherAlgId, cls);
    rc = ULSEC_ERR_ALG_TYPE;
  } else if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Get algorithm property failed.");
  }
  SdpCipherHdr h{};
  if (rc == ULSEC_SUCCESS && CacRandom(h.salt, kSaltLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC calculate random failed.");
    rc = ULSEC_ERR_RANDOM;
  }
  uint8_t wk[kMaxSymmKey], mk[TESK_MK_KEY_CAPACITY];
  UlsecWipeGuard wipeWk(wk, sizeof(wk)), wipeMk(mk, sizeof(mk));
  if (rc == ULSEC_SUCCESS) {
    uint32_t mkLen = sizeof(mk);
    rc = GetActiveMk(domainId, &h, mk, &mkLen);
    if (rc != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] FillCipherTextHeaderEx - Get MK failed.");
    } else if (DeriveWorkKey(mk, mkLen, h.salt, keyLen, wk) != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC pbkdf2 derive encrypt key failed.");
      rc = ULSEC_ERR_KEY_DERIVE;
    }
    UlsecCleanse(mk, sizeof(mk));
  }
  if (rc == ULSEC_SUCCESS && CacRandom(h.iv, ivLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC calculate random failed.");
    rc = ULSEC_ERR_RANDOM;
  }
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Fill cipher text header failed.");
    return rc;
  }
  h.version = 2;
  h.hmacFlag = 0;
  h.domainId = domainId;
  h.cipherAlgId = cipherAlgId;
  uint32_t outLen = plainLen + 16;
  if (CacEncrypt(cipherAlgId, wk, keyLen, h.iv, ivLen, plain, plainLen, cipher + SDP_CIPHER_HDR_LEN, &outLen) !=
      ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC encrypt failed.");
    return ULSEC_ERR_ENCRYPT;
  }
  h.cipherLen = outLen;
  EncodeHdr(h, cipher);
  *cipherLenInOut = SDP_CIPHER_HDR_LEN + outLen;
  return ULSEC_SUCCESS;
}

uint32_t SdpEncryptWithHmacEx(uint32_t domainId, uint32_t cipherAlgId, uint32_t hmacAlgId, const uint8_t *plain,
                              uint32_t plainLen, uint8_t *cipher, uint32_t *cipherLenInOut) {
  return EncryptWithHmac(domainId, cipherAlgId, hmacAlgId, 2, plain, plainLen, cipher, cipherLenInOut);
}

uint32_t SdpEncryptWithHmacV3(uint32_t domainId, uint32_t cipherAlgId, uint32_t hmacAlgId, const uint8_t *plain,
                              uint32_t plainLen, uint8_t *cipher, uint32_t *cipherLenInOut) {
  return EncryptWithHmac(domainId, cipherAlgId, hmacAlgId, 3, plain, plainLen, cipher, cipherLenInOut);
}

uint32_t SdpGetCipherHeaderEx(const uint8_t *cipher, uint32_t cipherLen, SdpCipherHdr *headerOut) {
  if (cipher == nullptr || headerOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (cipherLen < SDP_CIPHER_HDR_LEN) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The SDP header should be %u, but  input length is %u .", SDP_CIPHER_HDR_LEN,
              cipherLen);
    return ULSEC_ERR_SDP_HEADER_LEN;
  }
  SdpCipherHdr h = DecodeHdr(cipher);
  if (!CheckCipherTextHdr(h)) return ULSEC_ERR_INVALID_ARG;
  *headerOut = h;
  return ULSEC_SUCCESS;
}

uint32_t SdpDecryptEx(uint32_t, const uint8_t *cipher, uint32_t cipherLen, uint8_t *plain, uint32_t *plainLenInOut) {
  if (cipher == nullptr || plain == nullptr || plainLenInOut == nullptr || cipherLen == 0 || cipher == plain) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "SdpDecryptEx invalid parameter.");
    return ULSEC_ERR_INVALID_ARG;
  }
  if (cipherLen < SDP_CIPHER_HDR_LEN) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Buffer for cipher text is not enough.");
    return ULSEC_ERR_CIPHER_BUFF;
  }
  SdpCipherHdr h = DecodeHdr(cipher);
  if (!CheckCipherTextHdr(h)) return ULSEC_ERR_INVALID_ARG;
  if (uint64_t{cipherLen} < uint64_t{h.cipherLen} + SDP_CIPHER_HDR_LEN) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Buffer for cipher text is not enough.");
    return ULSEC_ERR_CIPHER_BUFF;
  }
  uint32_t cls = 0, keyLen = 0, ivLen = 0;
  if (SdpGetAlgPropertyEx(h.cipherAlgId, &cls, &keyLen, &ivLen, nullptr) != ULSEC_SUCCESS ||
      cls != CAC_ALGTYPE_SYMM) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] alg(%d) is out of bounds.", static_cast<int>(h.cipherAlgId));
    return ULSEC_ERR_SDP_ALG;
  }
  if (keyLen == 0) return ULSEC_ERR_INVALID_ARG;
  uint8_t wk[kMaxSymmKey];
  UlsecWipeGuard wipeWk(wk, sizeof(wk));
  uint32_t rc = GetWorkKeyByIDHash(h, h.salt, keyLen, wk);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Get WK failed.");
    return rc;
  }
  if (*plainLenInOut < h.cipherLen) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Plain-Buff size(%u) at least is %u", *plainLenInOut, h.cipherLen);
    return ULSEC_ERR_OUTPUT_BUFF_SMALL;
  }
  uint32_t capacity = *plainLenInOut;
  uint32_t outLen = capacity;
  if (CacDecrypt(h.cipherAlgId, wk, keyLen, h.iv, ivLen, cipher + SDP_CIPHER_HDR_LEN, h.cipherLen, plain,
                 &outLen) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] CAC decrypt failed.");
    UlsecCleanse(plain, capacity);
    return ULSEC_ERR_DECRYPT;
  }
  if (h.hmacFlag == 1) {
    const uint8_t *trailer = cipher + SDP_CIPHER_HDR_LEN + h.cipherLen;
    uint32_t trailerLen = cipherLen - SDP_CIPHER_HDR_LEN - h.cipherLen;
    rc = VerifyHmacEx(h, trailer, trailerLen, plain, outLen);
    if (rc != ULSEC_SUCCESS) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "[SDP] Cipher text hmac verify failed.");
      UlsecCleanse(plain, capacity);
      return rc;
    }
  }
  *plainLenInOut = outLen;
  return ULSEC_SUCCESS;
}
