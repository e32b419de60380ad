// AES-CBC with PKCS#7 padding into caller-supplied buffers, in one pass through a scratch buffer.
#include <string.h>

#include <memory>

#include "cac_internal.h"

namespace {

// Lets each early return release the context, and with it the key schedule, which OpenSSL clears
// on free.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// A zero-filled scratch buffer that is wiped before it is freed: it holds plaintext on decryption.
class Scratch {
 public:
  // Allocation may fail without an exception, so users must test get() for null before writing.
  // Members initialise in declaration order, size_ before p_.
  explicit Scratch(size_t size) : size_(size), p_(static_cast<uint8_t *>(UlsecMemAlloc(size))) {}
  ~Scratch() { UlsecMemClearFree(p_, size_); }
  // A copy would make two owners wipe and free the same block.
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  uint8_t *get() const { return p_; }

 private:
  size_t size_;
  uint8_t *p_;
};

// Logs the code and hands it back unchanged, so a failure stays a single return statement.
uint32_t Fail(uint32_t rc) {
  ULSEC_LOG(ULSEC_LOG_ERROR, "Above function return %u", rc);
  return rc;
}

}  // namespace

// Encrypts into the scratch buffer and copies out as the last step, so on any failure cipher and
// *cipherLen stay as the caller left them. The order of the checks decides which code is returned
// when several arguments are bad: capacity comes before the algorithm, and the algorithm before
// null pointers.
uint32_t CacEncrypt(uint32_t id, const uint8_t *key, uint32_t keyLen, const uint8_t *iv, uint32_t ivLen,
                    const uint8_t *plain, uint32_t plainLen, uint8_t *cipher, uint32_t *cipherLen) {
  // Only a first, cheap test, since padding makes the ciphertext longer than the plaintext. With
  // 16 bytes of plaintext and a capacity of 16 it passes, and the exact test after encryption then
  // finds 32 bytes needed and returns ULSEC_ERR_OUTPUT_BUFF_SMALL.
  if (cipherLen == nullptr || *cipherLen < plainLen) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Cipher buff len too small");
    return ULSEC_ERR_INVALID_ARG;
  }
  // Padding adds 1 to 16 bytes, so 32 spare bytes cover it. Widening before the addition keeps the
  // sum from wrapping in 32 bits.
  Scratch out(static_cast<size_t>(plainLen) + 32);
  if (out.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Allocate Memory(size=%u) fail.", plainLen + 32);
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  const EVP_CIPHER *alg = OpensslSymmAlgToOpensslAlg(id);
  if (alg == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Encryption algId\n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  // An empty plaintext still needs a non-null pointer.
  if (key == nullptr || iv == nullptr || plain == nullptr) return Fail(ULSEC_ERR_INVALID_ARG);
  // EVP_EncryptInit_ex takes no key length and reads as many bytes as the cipher needs, so a
  // shorter key would be read past its end. The IV check below exists for the same reason.
  if (keyLen != static_cast<uint32_t>(EVP_CIPHER_get_key_length(alg))) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Encryption key Keylen.\n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  if (ivLen != static_cast<uint32_t>(EVP_CIPHER_get_iv_length(alg))) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Encryption IV  len. \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CIPHER CTX creation failed. \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  if (EVP_EncryptInit_ex(ctx.get(), alg, nullptr, key, iv) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Failed when the encryption ctx init\n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  int n1 = 0, n2 = 0;
  // Update writes only whole blocks and Final adds the padded last one: 20 bytes of plaintext give
  // n1 = 16 and n2 = 16, so 32 are needed.
  if (EVP_EncryptUpdate(ctx.get(), out.get(), &n1, plain, static_cast<int>(plainLen)) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Failed when the encryption ctx Update \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.get() + n1, &n2) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Failed when the encryption ctx Final \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  ctx.reset();
  uint32_t needed = static_cast<uint32_t>(n1 + n2);
  if (needed > *cipherLen) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "%u bytes cipher-buff needed, but only %u provided.", needed, *cipherLen);
    return Fail(ULSEC_ERR_OUTPUT_BUFF_SMALL);
  }
  // A null output is noticed only after the encryption has succeeded, so every earlier error takes
  // precedence over it.
  if (cipher == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "copy memory fail.");
    return Fail(ULSEC_ERR_MEMORY_COPY);
  }
  memcpy(cipher, out.get(), needed);
  *cipherLen = needed;
  return ULSEC_SUCCESS;
}

// Mirrors CacEncrypt, with the output arguments checked last. Plaintext reaches the caller only
// once the padding has been accepted; until then it lives in the scratch buffer, which is wiped on
// each return.
uint32_t CacDecrypt(uint32_t id, const uint8_t *key, uint32_t keyLen, const uint8_t *iv, uint32_t ivLen,
                    const uint8_t *cipher, uint32_t cipherLen, uint8_t *plain, uint32_t *plainLen) {
  Scratch out(static_cast<size_t>(cipherLen) + 32);
  if (out.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Allocate Memory(size=%u) fail.", cipherLen + 32);
    return ULSEC_ERR_MEMORY_ALLOC;
  }
  const EVP_CIPHER *alg = OpensslSymmAlgToOpensslAlg(id);
  if (alg == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Encryption algId\n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  if (key == nullptr || iv == nullptr || cipher == nullptr) return Fail(ULSEC_ERR_INVALID_ARG);
  if (keyLen != static_cast<uint32_t>(EVP_CIPHER_get_key_length(alg))) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Encryption  Keylen\n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  if (ivLen != static_cast<uint32_t>(EVP_CIPHER_get_iv_length(alg))) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Encryption  IV len \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CIPHER CTX creation failed. \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  if (EVP_DecryptInit_ex(ctx.get(), alg, nullptr, key, iv) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Failed when the Decryption ctx init\n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  int n1 = 0, n2 = 0;
  // With padding on, Update holds back the last whole block, because only Final can tell padding
  // from data. A ciphertext of 32 bytes gives n1 = 16, and Final adds 0 to 15 more.
  if (EVP_DecryptUpdate(ctx.get(), out.get(), &n1, cipher, static_cast<int>(cipherLen)) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Failed when the Decryption ctx Update \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  // Also fails when the ciphertext is empty or not a multiple of 16 bytes long.
  if (EVP_DecryptFinal_ex(ctx.get(), out.get() + n1, &n2) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Failed when the Decryption ctx Final \n");
    return Fail(ULSEC_ERR_CRYPTO_LIB);
  }
  ctx.reset();
  uint32_t got = static_cast<uint32_t>(n1 + n2);
  // Capacity is measured against the real plaintext length, not the padded one: 20 bytes that came
  // from 32 of ciphertext fit a buffer of 20. A null pointer and a short buffer share one code.
  if (plain == nullptr || plainLen == nullptr || *plainLen < got) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Plain buff length %u, result buff length %u", plainLen ? *plainLen : 0U, got);
    return Fail(ULSEC_ERR_MEMORY_COPY);
  }
  memcpy(plain, out.get(), got);
  *plainLen = got;
  return ULSEC_SUCCESS;
}
