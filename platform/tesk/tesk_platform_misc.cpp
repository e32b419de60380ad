// Memory, entropy, UTC time, notification and event hooks, and the crypto library's lock table.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "tesk_platform.h"

// Supplies zero-filled memory, random bytes, UTC conversion, two application hooks and a table of
// mutexes. Entropy buffers come from KL_TESK_MemAlloc and go back through
// Norvane_ULSECCleanupEntropy, which wipes them before freeing. CRYPTO_thread_setup and
// CRYPTO_thread_cleanup share lock_cs and lock_count without a lock of their own, so they must not
// run at the same time.
void *KL_TESK_MemAlloc(int, const char *, size_t size) { return size == 0 ? nullptr : calloc(1, size); }

void KL_TESK_MemFree(int, const char *, void *p) { free(p); }

// On success the caller owns the buffer; on failure it finds null there. A size of 0 fails, since
// the allocator returns null for it.
bool Norvane_ULSECGetEntropy(uint8_t **buffer, size_t size) {
  if (buffer == nullptr) return false;
  *buffer = nullptr;
  auto *p = static_cast<uint8_t *>(KL_TESK_MemAlloc(__LINE__, __FILE__, size));
  if (p == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "malloc memory failed.");
    return false;
  }
  int rc = RAND_priv_bytes(p, static_cast<int>(size));
  if (rc != 1) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "generate random data by openssl failed %d", rc);
    // A plain memset just before free could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(p, size);
    KL_TESK_MemFree(__LINE__, __FILE__, p);
    return false;
  }
  *buffer = p;
  return true;
}

// Pass the size that was requested, as only that many bytes are wiped.
void Norvane_ULSECCleanupEntropy(uint8_t *buffer, size_t size) {
  if (buffer == nullptr) return;
  OPENSSL_cleanse(buffer, size);
  KL_TESK_MemFree(__LINE__, __FILE__, buffer);
}

int GetRandomNumbers(uint8_t *buffer, size_t length) {
  if (buffer == nullptr && length != 0) return -1;
  return RAND_priv_bytes(buffer, static_cast<int>(length)) == 1 ? 0 : -1;
}

// gmtime_r fills the caller's struct, so threads share no static result.
bool Norvane_UtcTime(const time_t *time, struct tm *brokenDown) {
  return time != nullptr && brokenDown != nullptr && gmtime_r(time, brokenDown) != nullptr;
}

// Only the code is logged; the data and its size are ignored.
void APP_RecvNotify(uint32_t code, const void *, size_t) {
  KL_TESK_LOG(ULSEC_LOG_WARN, "APP_RecvNotify  eNtfCode=%d\n", static_cast<int>(code));
}

void APP_DoEvents(void) {}

namespace {

pthread_mutex_t *lock_cs = nullptr;
int lock_count = 0;

}  // namespace

int CRYPTO_thread_setup(void) {
  int n = CRYPTO_num_locks();
  if (n <= 0) n = 1;
  lock_cs = static_cast<pthread_mutex_t *>(OPENSSL_malloc(static_cast<size_t>(n) * sizeof(pthread_mutex_t)));
  if (lock_cs == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "alloc mutex failure for openssl multithread\n");
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    int rc = pthread_mutex_init(&lock_cs[i], nullptr);
    if (rc != 0) {
      KL_TESK_LOG(ULSEC_LOG_ERROR, "init mutex failure for openssl multithread %s\n", strerror(rc));
      // Mutex i itself was never initialised, so only those before it are destroyed: a failure at
      // 2 undoes 0 and 1.
      for (int j = 0; j < i; ++j) pthread_mutex_destroy(&lock_cs[j]);
      OPENSSL_free(lock_cs);
      lock_cs = nullptr;
      return 1;
    }
  }
  lock_count = n;
  return 0;
}

void CRYPTO_thread_cleanup(void) {
  if (lock_cs == nullptr) return;
  for (int i = 0; i < lock_count; ++i) {
    int rc = pthread_mutex_destroy(&lock_cs[i]);
    if (rc != 0) KL_TESK_LOG(ULSEC_LOG_ERROR, "destroy mutex failure for openssl multithread %s\n", strerror(rc));
  }
  OPENSSL_free(lock_cs);
  // Clearing the pointer makes a second cleanup return at once.
  lock_cs = nullptr;
  lock_count = 0;
}
