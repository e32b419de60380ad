// Algorithm ids to OpenSSL objects, one lookup per class.
#include "cac_internal.h"

// The pointer refers to an object OpenSSL owns, so callers never free it. Null means the id is not
// in this class, and the functions built on this lookup turn that into an error code or a size of
// 0. The three digest lookups below follow the same rule.
const EVP_CIPHER *OpensslSymmAlgToOpensslAlg(uint32_t id) {
  switch (id) {
    case ULSEC_ALGID_AES128_CBC: return EVP_aes_128_cbc();
    case ULSEC_ALGID_AES256_CBC: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

const EVP_MD *OpensslDigestAlgToOpensslAlg(uint32_t id) {
  switch (id) {
    case ULSEC_ALGID_SHA256: return EVP_sha256();
    case ULSEC_ALGID_SHA384: return EVP_sha384();
    case ULSEC_ALGID_SHA512: return EVP_sha512();
    default: return nullptr;
  }
}

// Gives the digest underneath the HMAC; the key comes in later, in NewHmacCtx. A plain digest id
// such as 0x404 yields null here, although 0x804 maps to the same SHA-256.
const EVP_MD *OpensslHmacAlgToOpensslAlg(uint32_t id) {
  switch (id) {
    case ULSEC_ALGID_HMAC_SHA256: return EVP_sha256();
    case ULSEC_ALGID_HMAC_SHA384: return EVP_sha384();
    case ULSEC_ALGID_HMAC_SHA512: return EVP_sha512();
    default: return nullptr;
  }
}

const EVP_MD *OpensslPbkdf2AlgToOpensslAlg(uint32_t id) {
  switch (id) {
    case ULSEC_ALGID_PBKDF2_HMAC_SHA256: return EVP_sha256();
    case ULSEC_ALGID_PBKDF2_HMAC_SHA384: return EVP_sha384();
    case ULSEC_ALGID_PBKDF2_HMAC_SHA512: return EVP_sha512();
    default: return nullptr;
  }
}

// No id occurs in two lookups, so the order of the tests does not change the answer. For 0x805 the
// cipher lookup gives null and the HMAC lookup gives SHA-384, hence CAC_ALGTYPE_HMAC.
uint32_t CacAlgIdToType(uint32_t id) {
  if (OpensslSymmAlgToOpensslAlg(id) != nullptr) return CAC_ALGTYPE_SYMM;
  if (OpensslHmacAlgToOpensslAlg(id) != nullptr) return CAC_ALGTYPE_HMAC;
  if (OpensslDigestAlgToOpensslAlg(id) != nullptr) return CAC_ALGTYPE_DIGEST;
  if (OpensslPbkdf2AlgToOpensslAlg(id) != nullptr) return CAC_ALGTYPE_PBKDF2;
  return CAC_ALGTYPE_UNKNOWN;
}

// A MAC is as long as its digest: 48 for 0x805, and 0 for an id that is no HMAC.
uint32_t CacHMACSize(uint32_t id) {
  const EVP_MD *md = OpensslHmacAlgToOpensslAlg(id);
  return md == nullptr ? 0 : static_cast<uint32_t>(EVP_MD_get_size(md));
}

uint32_t CacSymmBlockSize(uint32_t id) {
  const EVP_CIPHER *c = OpensslSymmAlgToOpensslAlg(id);
  return c == nullptr ? 0 : static_cast<uint32_t>(EVP_CIPHER_get_block_size(c));
}
uint32_t CacSymmIvLen(uint32_t id) {
  const EVP_CIPHER *c = OpensslSymmAlgToOpensslAlg(id);
  return c == nullptr ? 0 : static_cast<uint32_t>(EVP_CIPHER_get_iv_length(c));
}
// 16 for id 5 and 32 for id 7; CacEncrypt and CacDecrypt accept exactly this length.
uint32_t CacSymmKeyLen(uint32_t id) {
  const EVP_CIPHER *c = OpensslSymmAlgToOpensslAlg(id);
  return c == nullptr ? 0 : static_cast<uint32_t>(EVP_CIPHER_get_key_length(c));
}
