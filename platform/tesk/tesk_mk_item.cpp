// Creating master-key items: random or caller-supplied key material, life time and identity.
#include <string.h>

#include "cac.h"
#include "tesk_ksf.h"

// Builds a master-key item in newly allocated memory and puts it into a snapshot. CreateMkItemEx
// gets the item from MakeMkEx, hands it to AddMkToArray and sends the change notice last, once the
// array owns the item. MakeMkEx can also be called alone, and its caller then owns the item. The
// key leaves MakeMkEx in plain form; AddMkToArray masks it. A failure on the way wipes and frees
// the item, so callers have nothing to release.
uint32_t MakeMkEx(const TeskCfgDomain *domain, const TeskCfgKeyType *keyTypeCfg, const UlsecBuff *keyMaterial,
                  uint32_t keyId, TeskMkItem **itemOut, bool initial) {
  if (domain == nullptr || keyTypeCfg == nullptr || itemOut == nullptr) return ULSEC_ERR_INVALID_ARG;
  auto *item = static_cast<TeskMkItem *>(UlsecMemAlloc(sizeof(TeskMkItem)));
  if (item == nullptr) return ULSEC_ERR_MEMORY_ALLOC;
  uint32_t rc = SetLifeTime(keyTypeCfg->keyLifeDays, &item->info.mkCreateTimeUtc, &item->info.mkExpiredTimeUtc);
  if (rc == ULSEC_SUCCESS) {
    uint32_t len = keyMaterial != nullptr ? keyMaterial->len : keyTypeCfg->keyLen;
    // An empty key is refused as well as a long one. maxMkLen is 0 until TeskSysPrepare sets it,
    // so no key passes before that.
    if (len == 0 || len > g_teskSys.maxMkLen || len > TESK_MAX_MK_LEN ||
        (keyMaterial != nullptr && keyMaterial->buff == nullptr)) {
      ULSEC_LOG(ULSEC_LOG_ERROR, "The input key length  is too long.");
      rc = ULSEC_ERR_MK_LEN;
    } else if (keyMaterial != nullptr) {
      memcpy(item->key, keyMaterial->buff, len);
    } else if (CacRandom(item->key, len) != ULSEC_SUCCESS) {
      rc = ULSEC_ERR_RANDOM;
    }
    item->keyLen = len;
  }
  if (rc == ULSEC_SUCCESS) {
    item->info.domainId = domain->domainInfo.domainId;
    item->info.keyId = keyId;
    item->info.keyType = keyTypeCfg->keyType;
    item->info.status = initial ? TESK_MK_ACTIVE : TESK_MK_NEW;
    item->info.generateType = domain->domainInfo.domainKeyFrom;
    uint8_t digest[32];
    uint32_t dlen = sizeof(digest);
    // The hash is taken over the plain key, before AddMkToArray masks it, and so does not depend
    // on the mask of the running process.
    rc = CacDigest(ULSEC_ALGID_SHA256, item->key, item->keyLen, digest, &dlen);
    if (rc == ULSEC_SUCCESS) memcpy(item->keyHash, digest, sizeof(item->keyHash));
    UlsecCleanse(digest, sizeof(digest));
  }
  if (rc != ULSEC_SUCCESS) {
    UlsecMemClearFree(item, sizeof(TeskMkItem));
    return rc;
  }
  ULSEC_LOG(ULSEC_LOG_INFO, "Master Key(DomainId=%u, KeyId= %u, KeyType=%u) OK", item->info.domainId,
            item->info.keyId, item->info.keyType);
  *itemOut = item;
  return ULSEC_SUCCESS;
}

uint32_t CreateMkItemEx(TeskKsfSnapshot *snapshot, const TeskCfgDomain *domain, const TeskCfgKeyType *keyTypeCfg,
                        const UlsecBuff *keyMaterial, uint32_t keyId, bool initial) {
  TeskMkItem *item = nullptr;
  uint32_t rc = MakeMkEx(domain, keyTypeCfg, keyMaterial, keyId, &item, initial);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "MakeMkEx() = %u", rc);
    return rc;
  }
  rc = AddMkToArray(snapshot, item);
  if (rc != ULSEC_SUCCESS) {
    ULSEC_LOG(ULSEC_LOG_ERROR, "AddMkToArray() = %u", rc);
    // AddMkToArray takes ownership only on success; a refused item, for instance a duplicate,
    // still has to be wiped here.
    UlsecMemClearFree(item, sizeof(TeskMkItem));
    return rc;
  }
  NotifyMkChanged(&item->info, initial ? TESK_MK_CHG_ACTIVE : TESK_MK_CHG_ADDED);
  return ULSEC_SUCCESS;
}
