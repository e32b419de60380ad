// Open-and-register: the LS is added to its DS at the CM servers by the OM client's background
// expansion, then the client opens. The expansion starts under the big lock; the open takes the client
// spin lock and then the big lock itself, so the big lock is released before it.
#include <string.h>

#include "cm_client_hooks.h"
#include "cm_client_open.h"
#include "common/cm_big_lock.h"
#include "common/cm_kv_shown.h"
#include "common/cm_log.h"

namespace {

constexpr char kRegLocalAddrKey[] = "lsk_addr";

// The bring-up and the start of the expansion, under the big lock: 0 or the first non-zero result.
template <typename Expand>
int32 reg_start_expansion(u32 ls_id, Expand &&expand) {
  CM_BIG_LOCK();
  int32 ret = cm_clientResourceInit(ls_id);
  if (ret == 0) ret = expand();
  CM_BIG_UNLOCK();
  return ret;
}

int32 reg_expand_ds(const char *ds_name, u32 ls_id, const char *local_ip, const char *host) {
  const CMC_UPCALLS_S *up = cmc_get_upcalls();
  if (up->start_expand_ds == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: no OM client to expand ds, dsname=%s", ds_name);
    return -1;
  }
  return up->start_expand_ds(ds_name, ls_id, local_ip, host);
}

}  // namespace

int32 CM_openAndRegClientForLs(const char *host, const char *dsName, CM_REG_LS_S *ls, const char *localIp,
                               uint32 *clientId) {
  if (host == nullptr || ls == nullptr || dsName == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_openAndRegClientForLs input param error");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  const int32 ret = reg_start_expansion(ls->lsId, [&] { return reg_expand_ds(dsName, ls->lsId, localIp, host); });
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cmc start expand fail, dsname=%s, lsId=%d localIp=%s ret=%d", dsName,
           static_cast<int>(ls->lsId), localIp == nullptr ? "" : localIp, ret);
    return ret;
  }
  return CM_openClientForLsForNorvane(host, localIp, ls, clientId);
}

int32 CM_openAndRegClientForLsEx(const char *host, const char *dsName, CM_REG_LS_S *ls, uint32 deployInfoKvNum,
                                 CM_KV_S *deployInfoKvArray, uint32 *clientId) {
  if (host == nullptr || ls == nullptr || dsName == nullptr || deployInfoKvArray == nullptr || clientId == nullptr ||
      ls->handleEvent == nullptr || ls->handleCommand == nullptr || ls->handleStatus == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_openAndRegClientForLsEx failed, param error.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  // A caller's key or value need not be terminated: neither is read past its field.
  char local_addr[CM_KV_VALUE_LEN] = {};
  const char *local_ip = nullptr;
  for (uint32 i = 0; i < deployInfoKvNum; ++i) {
    const CM_KV_S &kv = deployInfoKvArray[i];
    CM_LOG(CM_LOG_INFO, "i=%u,deployInfoKvArray.key=%.*s,deployInfoKvArray.value=%s", i, CM_KV_KEY_LEN, kv.key,
           cm_kv_shown(kv.key, kv.value, CM_KV_VALUE_LEN).c_str());
    if (strncmp(kv.key, kRegLocalAddrKey, CM_KV_KEY_LEN) != 0) continue;
    const size_t len = strnlen(kv.value, CM_KV_VALUE_LEN - 1);
    memcpy(local_addr, kv.value, len);
    local_addr[len] = '\0';
    local_ip = local_addr;
  }
  const int32 ret = reg_start_expansion(ls->lsId, [&] {
    const CMC_UPCALLS_S *up = cmc_get_upcalls();
    if (up->start_expand_ds_with_kv == nullptr) {
      CM_LOG(CM_LOG_ERR, "CMC: no OM client to expand ds, dsname=%s", dsName);
      return -1;
    }
    return up->start_expand_ds_with_kv(dsName, ls->lsId, deployInfoKvNum, deployInfoKvArray, host, local_ip);
  });
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cmclient expand fail, dsname=%s, lsId=%d, localIp=%p, ret=%d", dsName,
           static_cast<int>(ls->lsId), static_cast<const void *>(local_ip), ret);
    return ret;
  }
  return CM_openClientForLsForNorvane(host, local_ip, ls, clientId);
}

int32 CM_openAndRegClientForVirtualLs(const char *host, const char *mainDsName, const CM_REG_VIRTUAL_LS_S *virtualLs,
                                      const char *localIp, uint32 *clientId) {
  if (host == nullptr || mainDsName == nullptr || virtualLs == nullptr || localIp == nullptr || clientId == nullptr ||
      virtualLs->handleEvent == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_openAndRegClientForVirtualLs failed, param error");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  const int32 ret =
      reg_start_expansion(virtualLs->lsId, [&] { return reg_expand_ds(mainDsName, virtualLs->lsId, localIp, host); });
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cmclient start expand fail, lsId=%d localIp=%s ret=%d", static_cast<int>(virtualLs->lsId),
           localIp, ret);
    return ret;
  }
  CM_REG_VIRTUAL_LS_S reg = *virtualLs;  // the open takes a record it may not change: the caller's is const
  return CM_openClientForVirtualLsForNorvane(host, localIp, &reg, clientId);
}
