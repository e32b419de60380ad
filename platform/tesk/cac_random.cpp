// Random bytes: the host's generator when it gives one, else OpenSSL's private generator, seeded from
// the host's entropy on the first call and every 2^23rd after it.
#include <openssl/rand.h>

#include "cac_internal.h"

namespace {

constexpr uint32_t kReseedMask = (1U << 23) - 1;
constexpr size_t kSeedLen = 64;
uint32_t g_randCallCount = 0;  // guarded by thread lock ULSEC_LOCK_RAND

}  // namespace

uint32_t CacInitRng(void) { return ULSEC_SUCCESS; }

uint32_t TEST_CacRandomCallCount(void) { return g_randCallCount; }

uint32_t CacRandom(uint8_t *buffer, uint32_t length) {
  if (buffer == nullptr && length != 0) return ULSEC_ERR_CRYPTO_LIB;
  UlsecThreadLockById(ULSEC_LOCK_RAND);
  if (UlsecIsRngSupplied() && UlsecGetRandomNumber(buffer, length)) {
    UlsecThreadUnlockById(ULSEC_LOCK_RAND);
    return ULSEC_SUCCESS;
  }
  uint32_t count = g_randCallCount++;
  if ((count & kReseedMask) == 0) {
    uint8_t *seed = nullptr;
    if (!UlsecGetEntropy(&seed, kSeedLen) || seed == nullptr) {
      UlsecThreadUnlockById(ULSEC_LOCK_RAND);
      return ULSEC_ERR_CRYPTO_LIB;
    }
    RAND_seed(seed, static_cast<int>(kSeedLen));
    UlsecCleanupEntropy(seed, kSeedLen);
  }
  int rc = RAND_priv_bytes(buffer, static_cast<int>(length));
  UlsecThreadUnlockById(ULSEC_LOCK_RAND);
  if (rc != 1) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Call RAND_bytes failed : %d\n", rc);
    return ULSEC_ERR_CRYPTO_LIB;
  }
  return ULSEC_SUCCESS;
}
