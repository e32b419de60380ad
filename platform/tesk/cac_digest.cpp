// Digests and HMACs, one-shot and streamed.
#include <openssl/core_names.h>
#include <openssl/params.h>

#include "cac_internal.h"

// *outLen is the capacity on entry and the digest length on success; a failure leaves it
// unchanged.
uint32_t CacDigest(uint32_t id, const uint8_t *data, uint32_t dataLen, uint8_t *out, uint32_t *outLen) {
  const EVP_MD *md = OpensslDigestAlgToOpensslAlg(id);
  if (md == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Digest algId\n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  // EVP_Digest is not told the buffer size and writes the full digest, so the capacity must be
  // checked first: 48 bytes for SHA-384.
  if (outLen == nullptr || out == nullptr || *outLen < static_cast<uint32_t>(EVP_MD_get_size(md))) {
    return ULSEC_ERR_INVALID_ARG;
  }
  unsigned int n = 0;
  if (EVP_Digest(data, dataLen, out, &n, md, nullptr) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from EVP_digest \n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  *outLen = n;
  return ULSEC_SUCCESS;
}

// On success the caller owns the new context and must end it with CacDigestFinal or
// CacDigestReleaseCtx. The variable is overwritten without a look at its old value, so it must not
// hold a live context; on failure it is not touched.
uint32_t CacDigestInit(CacCtx *ctxVar, uint32_t id) {
  if (ctxVar == nullptr) return ULSEC_ERR_INVALID_ARG;
  const EVP_MD *md = OpensslDigestAlgToOpensslAlg(id);
  if (md == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong Digest algId \n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  // One branch serves both failures, because EVP_MD_CTX_free accepts null.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from EVP_DigestInit_ex \n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  *ctxVar = ctx;
  return ULSEC_SUCCESS;
}

// Chunks hash as if they were joined, so the way the input is split does not matter. After a
// failure the context still belongs to the caller, who has to release it.
uint32_t CacDigestUpdate(CacCtx ctx, const uint8_t *data, uint32_t dataLen) {
  if (ctx == nullptr) return ULSEC_ERR_INVALID_ARG;
  int rc = EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx), data, dataLen);
  if (rc != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from CRYPT_digestUpdate: %d\n", rc);
    return ULSEC_ERR_CRYPTO_LIB;
  }
  return ULSEC_SUCCESS;
}

// Uses up the context whether or not it succeeds, so a failed call cannot be repeated with a
// larger buffer.
uint32_t CacDigestFinal(CacCtx *ctxVar, uint8_t *out, uint32_t *outLen) {
  if (ctxVar == nullptr || *ctxVar == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from CRYPT_DigestFinal, The content of ctx is NULL \n");
    return ULSEC_ERR_INVALID_ARG;
  }
  // The variable is cleared before the context is freed, so a later release or a second final call
  // meets null instead of a dangling pointer.
  auto *ctx = static_cast<EVP_MD_CTX *>(*ctxVar);
  *ctxVar = nullptr;
  // Stays 0 when the output is null or too short. That case then frees the context like the others
  // and returns ULSEC_ERR_CRYPTO_LIB, where CacDigest answers ULSEC_ERR_INVALID_ARG.
  int rc = 0;
  unsigned int n = 0;
  if (out != nullptr && outLen != nullptr && *outLen >= static_cast<uint32_t>(EVP_MD_CTX_get_size(ctx))) {
    rc = EVP_DigestFinal_ex(ctx, out, &n);
  }
  EVP_MD_CTX_free(ctx);
  if (rc != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from CRYPT_DigestFinal: %d \n", rc);
    return ULSEC_ERR_CRYPTO_LIB;
  }
  *outLen = n;
  return ULSEC_SUCCESS;
}

void CacDigestReleaseCtx(CacCtx *ctxVar) {
  if (ctxVar == nullptr || *ctxVar == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacDigestReleaseCtx, The content of ctx is NULL \n");
    return;
  }
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(*ctxVar));
  *ctxVar = nullptr;
}

// HMAC through OpenSSL 3's MAC interface, which keeps what the older HMAC_CTX calls did.
namespace {

// Returns a keyed context that the caller must free, or null with nothing left allocated.
EVP_MAC_CTX *NewHmacCtx(const EVP_MD *md, const uint8_t *key, uint32_t keyLen) {
  EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return nullptr;
  EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
  // The context holds its own reference to the algorithm, so the fetched one can go at once, even
  // if no context was created.
  EVP_MAC_free(mac);
  if (ctx == nullptr) return nullptr;
  // HMAC learns its digest by name through this list. The length 0 makes OpenSSL measure the
  // string itself, and the end marker closes the list.
  OSSL_PARAM params[2] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_end()};
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const uint8_t kEmpty[1] = {0};
  if (EVP_MAC_init(ctx, key != nullptr ? key : kEmpty, keyLen, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

// Runs the streaming functions in sequence. The || chain stops at the first failure, and each
// failure past the id check is reported as ULSEC_ERR_CRYPTO_LIB, even a null output.
uint32_t CacHmac(uint32_t id, const uint8_t *key, uint32_t keyLen, const uint8_t *data, uint32_t dataLen,
                 uint8_t *out, uint32_t *outLen) {
  const EVP_MD *md = OpensslHmacAlgToOpensslAlg(id);
  if (md == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong hmac algId\n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  CacCtx ctx = nullptr;
  if (out == nullptr || outLen == nullptr || CacHmacInit(&ctx, id, key, keyLen) != ULSEC_SUCCESS ||
      CacHmacUpdate(ctx, data, dataLen) != ULSEC_SUCCESS || CacHmacFinal(&ctx, out, outLen) != ULSEC_SUCCESS) {
    // The context is still live here only if the update failed; otherwise it was never created or
    // CacHmacFinal has consumed it, and the release does nothing.
    CacHmacReleaseCtx(&ctx);
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from HMAC \n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  return ULSEC_SUCCESS;
}

// Same ownership as CacDigestInit: the variable is set only on success, and the context ends in
// CacHmacFinal or CacHmacReleaseCtx.
uint32_t CacHmacInit(CacCtx *ctxVar, uint32_t id, const uint8_t *key, uint32_t keyLen) {
  if (ctxVar == nullptr) return ULSEC_ERR_INVALID_ARG;
  const EVP_MD *md = OpensslHmacAlgToOpensslAlg(id);
  if (md == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong hmac algId .\n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  EVP_MAC_CTX *ctx = NewHmacCtx(md, key, keyLen);
  if (ctx == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from HMAC_Init_ex. \n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  *ctxVar = ctx;
  return ULSEC_SUCCESS;
}

uint32_t CacHmacUpdate(CacCtx ctx, const uint8_t *data, uint32_t dataLen) {
  if (ctx == nullptr) return ULSEC_ERR_INVALID_ARG;
  // Tested before the data pointer, so a null pointer with length 0 counts as an empty message.
  if (dataLen == 0) return ULSEC_SUCCESS;
  if (data == nullptr || EVP_MAC_update(static_cast<EVP_MAC_CTX *>(ctx), data, dataLen) != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from HMAC_Update. \n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  return ULSEC_SUCCESS;
}

// As with CacDigestFinal, the context is gone afterwards whatever the result.
uint32_t CacHmacFinal(CacCtx *ctxVar, uint8_t *out, uint32_t *outLen) {
  if (ctxVar == nullptr || *ctxVar == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The Input ctx of CacHmacFinal is NULL. \n");
    return ULSEC_ERR_INVALID_ARG;
  }
  auto *ctx = static_cast<EVP_MAC_CTX *>(*ctxVar);
  *ctxVar = nullptr;
  size_t n = 0;
  int rc = 0;
  // The capacity goes to OpenSSL, which fails the call when the MAC does not fit, so no size check
  // is made here.
  if (out != nullptr && outLen != nullptr) rc = EVP_MAC_final(ctx, out, &n, *outLen);
  EVP_MAC_CTX_free(ctx);
  if (rc != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Got failure from HMAC_Final. \n");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  *outLen = static_cast<uint32_t>(n);
  return ULSEC_SUCCESS;
}

// Silent on null, unlike CacDigestReleaseCtx, since CacHmac calls it on failure paths where no
// context exists.
void CacHmacReleaseCtx(CacCtx *ctxVar) {
  if (ctxVar == nullptr || *ctxVar == nullptr) return;
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX *>(*ctxVar));
  *ctxVar = nullptr;
}

// outLen is the caller's choice and is not tied to the digest size: 48 bytes with SHA-256 take two
// 32-byte blocks, the second cut short, and each block costs the full number of iterations.
uint32_t CacPbkdf2(uint32_t id, const uint8_t *password, uint32_t passwordLen, const uint8_t *salt,
                   uint32_t saltLen, int32_t iterations, uint32_t outLen, uint8_t *out) {
  if (password == nullptr || salt == nullptr || out == nullptr || saltLen == 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "%s - %d, parameter invalid.", "CacPbkdf2", __LINE__);
    return ULSEC_ERR_INVALID_ARG;
  }
  if (iterations <= 0) return ULSEC_ERR_INVALID_ARG;
  if ((passwordLen == 0) != (outLen == 0)) return ULSEC_ERR_INVALID_ARG;
  const EVP_MD *md = OpensslPbkdf2AlgToOpensslAlg(id);
  if (md == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Wrong KDF algId");
    return ULSEC_ERR_CRYPTO_LIB;
  }
  int rc = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password), static_cast<int>(passwordLen), salt,
                             static_cast<int>(saltLen), iterations, md, static_cast<int>(outLen), out);
  return rc == 1 ? ULSEC_SUCCESS : ULSEC_ERR_CRYPTO_LIB;
}
