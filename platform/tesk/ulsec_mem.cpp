// Zeroing allocation, clear-and-free, clones and XOR.
#include "ulsec.h"

#include <string.h>

#include <openssl/crypto.h>

// OPENSSL_cleanse rather than memset, because a compiler may drop a memset on memory that is freed
// right after.
void UlsecCleanse(void *p, size_t size) {
  if (p != nullptr && size != 0) OPENSSL_cleanse(p, size);
}

// Null means either a zero size or a failed allocation, so a caller that must tell them apart
// checks size first.
void *UlsecMemAlloc(size_t size) {
  if (size == 0) return nullptr;
  void *p = UlsecMalloc(size);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

void UlsecMemFree(void *p) { UlsecFree(p); }

// size is the caller's word for the block's length: bytes beyond it are freed uncleared.
void UlsecMemClearFree(void *p, size_t size) {
  if (p == nullptr) return;
  UlsecCleanse(p, size);
  UlsecFree(p);
}

void *UlsecBuffClone(const void *buffer, size_t length) {
  if (buffer == nullptr || length == 0) return nullptr;
  void *p = UlsecMemAlloc(length);
  if (p != nullptr) memcpy(p, buffer, length);
  return p;
}

// The terminator is cloned too: "abc" takes 4 bytes.
char *UlsecStringClone(const char *text) {
  if (text == nullptr || text[0] == '\0') return nullptr;
  return static_cast<char *>(UlsecBuffClone(text, strlen(text) + 1));
}

void UlsecXor(const uint8_t *a, uint32_t aLen, const uint8_t *b, uint32_t bLen, uint8_t *out, uint32_t outLen) {
  if (a == nullptr || b == nullptr || out == nullptr) return;
  uint32_t n = aLen < bLen ? aLen : bLen;
  if (outLen < n) n = outLen;
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}
