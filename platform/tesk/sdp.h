// Data protection under a domain's active master key. Each ciphertext carries a random salt from which a
// one-time work key is derived (PBKDF2-HMAC-SHA-256 of the plain master key, one iteration), and a
// 64-byte header naming the domain, the master key (id and 8-byte hash) and the algorithm, so decryption
// needs only the ciphertext and the key store. An optional trailer adds an HMAC over the plaintext under
// a second work key. Integers big-endian.
//
//   header  0 version (2; 3 only with HMAC), 4 hmacFlag, 8 domainId, 12 keyId, 16 cipherAlgId,
//           20 mkHash 8, 28 salt 8, 36 iv 16, 52 zero 8, 60 cipherLen
//   data    cipherLen bytes
//   trailer 0 hmacAlgId, 4 hmacSalt 8, 12 zero, 16 macLen; then the MAC
#pragma once

#include <stdint.h>

constexpr uint32_t SDP_CIPHER_HDR_LEN = 64;
constexpr uint32_t SDP_HMAC_HDR_LEN = 20;

struct SdpCipherHdr {
  uint32_t version;
  uint32_t hmacFlag;
  uint32_t domainId;
  uint32_t keyId;
  uint32_t cipherAlgId;
  uint8_t mkHash[8];
  uint8_t salt[8];
  uint8_t iv[16];
  uint8_t reserve[8];
  uint32_t cipherLen;
};
static_assert(sizeof(SdpCipherHdr) == SDP_CIPHER_HDR_LEN);

// plainLen + 80, and plainLen + 164 with HMAC; 151 for a length that cannot be sized or a null output.
uint32_t SdpGetCipherDataLenEx(uint32_t plainLen, uint32_t *cipherLenOut);
uint32_t SdpGetCipherDataLenWithHmacEx(uint32_t plainLen, uint32_t *cipherLenOut);
// Every output is optional.
uint32_t SdpGetAlgPropertyEx(uint32_t algId, uint32_t *classOut, uint32_t *keyLenOut, uint32_t *ivLenOut,
                             uint32_t *macLenOut);
// *cipherLenInOut: capacity in (at least the size above), length out.
uint32_t SdpEncryptEx(uint32_t domainId, uint32_t cipherAlgId, const uint8_t *plain, uint32_t plainLen,
                      uint8_t *cipher, uint32_t *cipherLenInOut);
uint32_t SdpEncryptWithHmacEx(uint32_t domainId, uint32_t cipherAlgId, uint32_t hmacAlgId, const uint8_t *plain,
                              uint32_t plainLen, uint8_t *cipher, uint32_t *cipherLenInOut);
uint32_t SdpEncryptWithHmacV3(uint32_t domainId, uint32_t cipherAlgId, uint32_t hmacAlgId, const uint8_t *plain,
                              uint32_t plainLen, uint8_t *cipher, uint32_t *cipherLenInOut);
// Decrypts either form; the header names the key (domainId is not used). The header is checked before
// any key is read. On a failed MAC check the plaintext buffer is zeroed and its length left alone.
uint32_t SdpDecryptEx(uint32_t domainId, const uint8_t *cipher, uint32_t cipherLen, uint8_t *plain,
                      uint32_t *plainLenInOut);
// The validated header in host order.
uint32_t SdpGetCipherHeaderEx(const uint8_t *cipher, uint32_t cipherLen, SdpCipherHdr *headerOut);
