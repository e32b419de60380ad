// Copies of the loaded store's master-key details, root key and domains in the adapter's own records.
// Each query reads the component item by item under the reload lock held for reading, so a reload by
// another thread never runs in between; the count it starts from bounds what it copies.
#include <string.h>

#include "norvane_tesk.h"
#include "norvane_tesk_internal.h"
#include "tesk_api.h"
#include "tesk_platform.h"

namespace {

// Fills a caller's record with newly allocated copies, so that it can be read after the lock is
// gone and the store has changed. A query empties the record, gathers the component's items inside
// OnCurrentStore and sets the record's pointers only once the copies are complete. The record is
// therefore either whole or empty. It is given back through the matching free function at the end,
// which empties it again. A query does not release what the record held before, so free it before
// using it again.
KL_TESK_DATE_TIME DateOf(const UlsecSysTime &t) {
  return KL_TESK_DATE_TIME{t.teskYear, t.teskMonth, t.teskDate, t.teskHour, t.teskMinute, t.teskSecond, t.teskWeek};
}

// No constructor runs on the memory, so T must be plain data and the caller has to fill each field
// before handing the array out.
template <typename T>
T *NewArray(uint32_t n) {
  return static_cast<T *>(KL_TESK_MemAlloc(__LINE__, __FILE__, sizeof(T) * n));
}

// Walks count items with get(i, &out[i]) into a new array: 0 with the array in *items (null for none),
// 1 when it cannot be allocated, else get's code.
template <typename T, typename Get>
int CopyItems(int32_t count, T **items, Get get) {
  *items = nullptr;
  // Must come before the cast to unsigned below, which would turn -1 into a request for 4294967295
  // items.
  if (count < 0) return 1;
  // An empty store is a success with a null array, so callers go by the count and not by the
  // pointer.
  if (count == 0) return 0;
  T *out = NewArray<T>(static_cast<uint32_t>(count));
  if (out == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "KL_TESK_ALLOC failed.\n");
    return 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    uint32_t rc = get(i, &out[i]);
    if (rc != ULSEC_SUCCESS) {
      // One failed item drops the whole array. *items is still null at this point, so the caller
      // never sees a partly filled one.
      KL_TESK_MemFree(__LINE__, __FILE__, out);
      return static_cast<int>(rc);
    }
  }
  *items = out;
  return 0;
}

}  // namespace

int NORVANE_TESK_Query_Mk_Info(NORVANE_TESK_MK_INFO *info) {
  if (info == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "parameter is null.\n");
    return 1;
  }
  *info = NORVANE_TESK_MK_INFO{};
  int ret = OnCurrentStore([&] {
    int32_t count = TeskGetMkCount();
    int rc = CopyItems(count, &info->pstMkInfo, [](int32_t i, KL_TESK_MK_INFO *out) {
      TeskMkInfo mk;
      uint32_t r = TeskGetMk(i, &mk);
      if (r != ULSEC_SUCCESS) {
        KL_TESK_LOG(ULSEC_LOG_ERROR, "Failed to TeskGetMk, i=%d.\n", static_cast<int>(i));
        return r;
      }
      *out = KL_TESK_MK_INFO{mk.domainId, mk.keyId, mk.keyType, mk.status, mk.generateType,
                             DateOf(mk.mkCreateTimeUtc), DateOf(mk.mkExpiredTimeUtc)};
      return r;
    });
    // Set only after the array is in place: a count above 0 implies a valid pointer.
    if (rc == 0) info->ulMkNum = static_cast<uint32_t>(count);
    return rc;
  });
  KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK Query_Mk_Info over ret=%d num=%u.\n", ret, info->ulMkNum);
  return ret;
}

int NORVANE_TESK_Query_Root_Key(NORVANE_TESK_ROOT_KEY_INFO *info) {
  if (info == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "parameter is null.\n");
    return 1;
  }
  *info = NORVANE_TESK_ROOT_KEY_INFO{};
  int ret = OnCurrentStore([&] {
    TeskRkAttributes attr;
    TeskCfgRootKey cfg;
    // Two sources: the attributes belong to the root key in use, the configuration to the next
    // one. They may differ, for example 1000 iterations in use and 1200 configured, until the root
    // key is renewed.
    uint32_t rc = TeskGetRootKeyInfo(&attr);
    if (rc == ULSEC_SUCCESS) rc = TeskGetRootKeyCfg(&cfg);
    if (rc != ULSEC_SUCCESS) {
      KL_TESK_LOG(ULSEC_LOG_ERROR, "get root key info failed, ret=%u.\n", rc);
      return static_cast<int>(rc);
    }
    KL_TESK_RK_INFO *rk = NewArray<KL_TESK_RK_INFO>(1);
    KL_TESK_RK_CFG_INFO *rkCfg = NewArray<KL_TESK_RK_CFG_INFO>(1);
    // Both arrays are requested before the test, and the record is touched only when both exist,
    // so the caller does not get one half without the other.
    if (rk == nullptr || rkCfg == nullptr) {
      KL_TESK_LOG(ULSEC_LOG_ERROR, "KL_TESK_ALLOC failed.\n");
      KL_TESK_MemFree(__LINE__, __FILE__, rk);
      KL_TESK_MemFree(__LINE__, __FILE__, rkCfg);
      return 1;
    }
    *rk = KL_TESK_RK_INFO{attr.version, attr.rkMaterialFrom, DateOf(attr.rkCreateTimeUtc),
                          DateOf(attr.rkExpiredTimeUtc), attr.rmkIter};
    *rkCfg = KL_TESK_RK_CFG_INFO{cfg.validity, cfg.rmkIter};
    info->pstRkInfo = rk;
    info->pstRkCfgInfo = rkCfg;
    return 0;
  });
  KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK Query_Root_Key over ret=%d.\n", ret);
  return ret;
}

int NORVANE_TESK_Query_Domain_Info(NORVANE_TESK_DOMAIN_INFO *info) {
  if (info == nullptr) {
    KL_TESK_LOG(ULSEC_LOG_ERROR, "parameter is null.\n");
    return 1;
  }
  *info = NORVANE_TESK_DOMAIN_INFO{};
  int ret = OnCurrentStore([&] {
    int32_t count = TeskGetDomainCount();
    int rc = CopyItems(count, &info->pstDomainInfo, [](int32_t i, KL_TESK_DOMAIN_INFO *out) {
      TeskCfgDomainInfo domain;
      uint32_t r = TeskGetDomain(i, &domain);
      if (r != ULSEC_SUCCESS) {
        KL_TESK_LOG(ULSEC_LOG_ERROR, "Failed to TeskGetDomain, i=%d.\n", static_cast<int>(i));
        return r;
      }
      // The array comes from the allocator unfilled, so each field is written here, the
      // description up to its last byte.
      out->ulDomainId = domain.domainId;
      out->ucKeyFrom = domain.domainKeyFrom;
      // The component's description need not end in a NUL within its 128 bytes.
      memcpy(out->szDesc, domain.desc, sizeof(out->szDesc) - 1);
      // The copy above stops one byte short to leave this place free; readers can then treat
      // szDesc as a C string.
      out->szDesc[sizeof(out->szDesc) - 1] = '\0';
      return r;
    });
    if (rc == 0) info->ulDomainNum = static_cast<uint32_t>(count);
    return rc;
  });
  KL_TESK_LOG(ULSEC_LOG_INFO, " NORVANE TESK Query_Domain_Info over ret=%d num=%u.\n", ret, info->ulDomainNum);
  return ret;
}

// Frees the array but not the record, which is the caller's. Resetting it to null and 0 makes a
// second call on the same record harmless.
void KL_TESK_MK_FREE_ARRAY(NORVANE_TESK_MK_INFO *info) {
  if (info == nullptr) return;
  KL_TESK_MemFree(__LINE__, __FILE__, info->pstMkInfo);
  *info = NORVANE_TESK_MK_INFO{};
}

// Releases both halves of the query, the key in use and the settings, and clears both pointers so
// that they cannot be used or freed again.
void KL_TESK_RK_FREE(NORVANE_TESK_ROOT_KEY_INFO *info) {
  if (info == nullptr) return;
  KL_TESK_MemFree(__LINE__, __FILE__, info->pstRkInfo);
  KL_TESK_MemFree(__LINE__, __FILE__, info->pstRkCfgInfo);
  *info = NORVANE_TESK_ROOT_KEY_INFO{};
}

void KL_TESK_DOMAIN_FREE_ARRAY(NORVANE_TESK_DOMAIN_INFO *info) {
  if (info == nullptr) return;
  KL_TESK_MemFree(__LINE__, __FILE__, info->pstDomainInfo);
  *info = NORVANE_TESK_DOMAIN_INFO{};
}
