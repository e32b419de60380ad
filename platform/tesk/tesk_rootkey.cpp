// Root-key blocks: creation, reading and checking, and the root master key derived from them.
#include <string.h>

#include <mutex>

#include <openssl/rand.h>

#include "cac.h"
#include "tesk_ksf.h"
#include "tesk_ksf_format.h"
#include "ulsec_hostfile.h"

using tesk_fmt::Order;

namespace {

// The host's constant, XOR-masked with a mask drawn when it was set.
struct RmkConstant {
  std::mutex mu;
  bool set = false;
  uint8_t masked[TESK_RMK_CONSTANT_LEN] = {};
  uint8_t mask[TESK_RMK_CONSTANT_LEN] = {};
};
RmkConstant &Constant() {
  static RmkConstant c;
  return c;
}

// The plain constant into out; false when the host has given none.
bool GetRmkConstant(uint8_t *out) {
  RmkConstant &c = Constant();
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.set) return false;
  UlsecXor(c.masked, sizeof(c.masked), c.mask, sizeof(c.mask), out, TESK_RMK_CONSTANT_LEN);
  return true;
}

}  // namespace

uint32_t UlsecSetRmkConstant(const uint8_t *constant, uint32_t length) {
  if (constant == nullptr || length != TESK_RMK_CONSTANT_LEN) return ULSEC_ERR_INVALID_ARG;
  RmkConstant &c = Constant();
  std::lock_guard<std::mutex> lock(c.mu);
  if (RAND_priv_bytes(c.mask, sizeof(c.mask)) != 1) return ULSEC_ERR_RANDOM;
  UlsecXor(constant, length, c.mask, sizeof(c.mask), c.masked, sizeof(c.masked));
  c.set = true;
  return ULSEC_SUCCESS;
}

void UlsecClearRmkConstant(void) {
  RmkConstant &c = Constant();
  std::lock_guard<std::mutex> lock(c.mu);
  UlsecCleanse(c.masked, sizeof(c.masked));
  UlsecCleanse(c.mask, sizeof(c.mask));
  c.set = false;
}

bool UlsecHasRmkConstant(void) {
  RmkConstant &c = Constant();
  std::lock_guard<std::mutex> lock(c.mu);
  return c.set;
}

uint32_t SetLifeTime(uint32_t days, UlsecSysTime *createOut, UlsecSysTime *expireOut) {
  if (createOut == nullptr || expireOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (static_cast<int32_t>(days) <= 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "lifeDays(%u) too big.", days);
    return ULSEC_ERR_INVALID_ARG;
  }
  if (!UlsecGetUtcDateTime(createOut)) return ULSEC_ERR_GET_UTC;
  return UlsecDateTimeAddDay(createOut, days, expireOut) ? ULSEC_SUCCESS : ULSEC_FAILURE;
}

uint32_t CreateRootKey(const UlsecBuff *entropy, TeskKsfRk *rk) {
  if (rk == nullptr) return ULSEC_ERR_INVALID_ARG;
  if (g_teskCfg == nullptr) return ULSEC_ERR_CFG_MISSING;
  memset(rk, 0, sizeof(*rk));
  rk->attr.version = 2;
  rk->attr.rkMaterialFrom = 0;
  uint32_t rc = SetLifeTime(g_teskCfg->rkCfg.validity, &rk->attr.rkCreateTimeUtc, &rk->attr.rkExpiredTimeUtc);
  if (rc != ULSEC_SUCCESS) return rc;
  if (CacRandom(rk->salt, sizeof(rk->salt)) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacRandom() fail.");
    return ULSEC_ERR_RANDOM;
  }
  rk->attr.rmkIter = g_teskCfg->rkCfg.rmkIter;
  uint8_t r[64];
  UlsecWipeGuard wipeR(r, sizeof(r));
  if (CacRandom(r, sizeof(r)) != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacRandom() fail.");
    return ULSEC_ERR_RANDOM;
  }
  bool withEntropy = entropy != nullptr && entropy->buff != nullptr && entropy->len != 0;
  for (uint8_t tag : {uint8_t{1}, uint8_t{2}}) {
    uint8_t t = tag;
    UlsecBuff items[4] = {{&t, 1}, {r, 32}, {r + 32, 32}, {withEntropy ? entropy->buff : nullptr,
                                                            withEntropy ? entropy->len : 0}};
    UlsecBuff out{tag == 1 ? rk->materialA : rk->materialB, 32};
    if (!UlsecCreateHashCode(ULSEC_ALGID_SHA256, items, withEntropy ? 4 : 3, &out)) {
      UlsecCleanse(rk, sizeof(*rk));
      return ULSEC_ERR_HASH_CREATE;
    }
  }
  return ULSEC_SUCCESS;
}

uint32_t MakeRmk(const TeskKsfRk *rk, UlsecBuff *out) {
  if (rk == nullptr || out == nullptr || out->buff == nullptr || out->len == 0) return ULSEC_ERR_INVALID_ARG;
  uint8_t k[TESK_RMK_CONSTANT_LEN];
  uint8_t password[TESK_RMK_CONSTANT_LEN];
  UlsecWipeGuard wipeK(k, sizeof(k));
  UlsecWipeGuard wipeP(password, sizeof(password));
  if (!GetRmkConstant(k)) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The root constant is not set.");
    return 0;
  }
  UlsecXor(rk->materialB, 32, rk->materialA, 32, password, sizeof(password));
  UlsecXor(password, sizeof(password), k, sizeof(k), password, sizeof(password));
  uint32_t rc = CacPbkdf2(ULSEC_ALGID_PBKDF2_HMAC_SHA256, password, sizeof(password), rk->salt, sizeof(rk->salt),
                          static_cast<int32_t>(rk->attr.rmkIter), out->len, out->buff);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "CacPbkdf2() = %u", rc);
    return 0;
  }
  return 1;
}

uint32_t ReadRootKey(const char *fileName, TeskKsfRk *rkOut) {
  if (fileName == nullptr || rkOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  UlsecHostFile f(fileName, TESK_FILE_READ_BINARY);
  if (f.get() == nullptr) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Open key file fail.");
    return ULSEC_ERR_OPEN_FILE;
  }
  uint8_t flag[tesk_fmt::kFlagLen];
  if (!UlsecFread(flag, sizeof(flag), f.get())) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Read File fail.");
    return ULSEC_ERR_KSF_READ;
  }
  if (memcmp(flag, g_ksfFlag, sizeof(flag)) != 0) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The file is not KSF format.");
    return ULSEC_ERR_KSF_READ;
  }
  uint8_t raw[tesk_fmt::kRkLen];
  UlsecWipeGuard wipeRaw(raw, sizeof(raw));
  if (!UlsecFread(raw, sizeof(raw), f.get())) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "Read File fail.");
    return ULSEC_ERR_KSF_READ;
  }
  TeskKsfRk rk = tesk_fmt::DecodeRk(raw, Order::kBig);
  UlsecWipeGuard wipeRk(&rk, sizeof(rk));
  if (rk.attr.version < 1 || rk.attr.version > 2) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "TESK keystore Version is not correct.");
    return ULSEC_ERR_KSF_VERSION;
  }
  if (rk.mkNum > g_maxMkCount) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "mkNum(%u) invalid.(MAX = %u)", rk.mkNum, g_maxMkCount);
    return ULSEC_ERR_MK_NUM_OVERFLOW;
  }
  if (rk.attr.rmkIter == 0 || rk.attr.rmkIter > TESK_MAX_RMK_ITER) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "rmkIter(%u) invalid.(MAX = %u)", rk.attr.rmkIter, static_cast<uint32_t>(TESK_MAX_RMK_ITER));
    return ULSEC_ERR_KSF_READ;
  }
  // Version 1 hashed the block in the little-endian form of the hosts that wrote it.
  uint8_t hashed[tesk_fmt::kRkLen];
  UlsecWipeGuard wipeHashed(hashed, sizeof(hashed));
  memcpy(hashed, raw, sizeof(hashed));
  if (rk.attr.version == 1) {
    tesk_fmt::EncodeRkAttr(rk.attr, hashed, Order::kLittle);
    tesk_fmt::PutU32(hashed + tesk_fmt::kRkMkNumOff, rk.mkNum, Order::kLittle);
    tesk_fmt::PutU32(hashed + tesk_fmt::kRkMkNumOff + 4, rk.updateCounter, Order::kLittle);
  }
  UlsecBuff item{hashed, tesk_fmt::kRkHashedLen};
  uint32_t rc = UlsecCheckIntegrity(ULSEC_ALGID_SHA256, &item, 1, rk.hash, sizeof(rk.hash));
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "The KSF's header integrity fail.");
    return rc;
  }
  *rkOut = rk;
  return ULSEC_SUCCESS;
}
