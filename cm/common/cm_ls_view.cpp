// Operations on LS views, LS entries and KV arrays.
#include "cm_ls_view.h"

#include <stdio.h>
#include <string.h>

#include "cm_log.h"
#include "safemem.h"

// Views compare entry by entry, each part as one block of bytes: neither part holds padding.
static_assert(sizeof(CM_LS_STATIC_INFO_S) == 4 + sizeof(CM_KV_ARRAY_S) + 4, "static info without padding");
static_assert(sizeof(CM_LS_DYNAMIC_INFO_S) == 8 + 3 * 4 + sizeof(CM_KV_ARRAY_S), "dynamic info without padding");
static_assert(sizeof(CM_KV_ARRAY_S) == 4 + CM_LS_KV_NUM * sizeof(CM_KV_S), "KV array without padding");

namespace {

constexpr uint64 kCmLsForcePublishMask = 0xFFull;

bool cm_kvKeyIs(const CM_KV_S &kv, const char *key) { return strncmp(kv.key, key, CM_KV_KEY_LEN) == 0; }

// The fault reasons in the order they are compared.
struct CmLsFaultReasonText {
  const char *text;
  CM_LS_FAULT_REASON_E reason;
};
constexpr CmLsFaultReasonText kCmLsFaultReasons[] = {
    {"lsv_node_fault", CM_LS_NODE_FAULT},         {"lsv_process_fault", CM_LS_PROCESS_FAULT},
    {"lsv_heatbeat_fault", CM_LS_HEARTBEAT_FAULT}, {"lsv_stop_fault", CM_LS_STOP_FAULT},
    {"lsv_restart_fault", CM_LS_RESTART_FAULT},
};

}  // namespace

void mergeLsView(CM_LS_VIEW_S *pDstLsView, const CM_LS_VIEW_S *pSrcLsView) {
  if (pDstLsView == nullptr || pSrcLsView == nullptr) return;
  if (pSrcLsView->version > pDstLsView->version) pDstLsView->version = pSrcLsView->version;
  if (pSrcLsView->lsNum == 0) return;
  if (pDstLsView->lsArray == nullptr || pSrcLsView->lsArray == nullptr) {
    CM_LOG(CM_LOG_ERR, "Memcpy_s failed! ret = %d.", SAFEMEM_EINVAL);
    return;
  }
  const size_t bytes = static_cast<size_t>(pSrcLsView->lsNum) * sizeof(CM_LS_S);
  // The destination holds both counts: the caller's duty (the array's capacity is not known here).
  const errno_t rc = memcpy_s(pDstLsView->lsArray + pDstLsView->lsNum, bytes, pSrcLsView->lsArray, bytes);
  if (rc != EOK) {
    CM_LOG(CM_LOG_ERR, "Memcpy_s failed! ret = %d.", rc);
    return;
  }
  pDstLsView->lsNum += pSrcLsView->lsNum;
}

void copyLsView(CM_LS_VIEW_S *pDstLsView, const CM_LS_VIEW_S *pSrcLsView) {
  if (pDstLsView == nullptr || pSrcLsView == nullptr) return;
  (void)strncpy_s(pDstLsView->dsName, sizeof(pDstLsView->dsName), pSrcLsView->dsName,
                  strnlen(pSrcLsView->dsName, CM_DS_NAME_LEN - 1));
  (void)strncpy_s(pDstLsView->dsAlias, sizeof(pDstLsView->dsAlias), pSrcLsView->dsAlias,
                  strnlen(pSrcLsView->dsAlias, CM_DS_ALIAS_LEN - 1));
  pDstLsView->lsNum = pSrcLsView->lsNum;
  pDstLsView->version = pSrcLsView->version;
  pDstLsView->mgtState = pSrcLsView->mgtState;
  if (pSrcLsView->lsNum == 0) return;
  errno_t rc = SAFEMEM_EINVAL;
  if (pDstLsView->lsArray != nullptr && pSrcLsView->lsArray != nullptr) {
    const size_t bytes = static_cast<size_t>(pSrcLsView->lsNum) * sizeof(CM_LS_S);
    rc = memcpy_s(pDstLsView->lsArray, bytes, pSrcLsView->lsArray, bytes);
  }
  if (rc != EOK) CM_LOG(CM_LOG_ERR, "Memcpy_s failed! ret = %d.", rc);
}

uint64 cm_getForcePublishCounter(uint64 version) { return version & kCmLsForcePublishMask; }

uint64 cm_composeVersion(uint64 serialNum, uint64 forcePublishCounter) {
  return (serialNum << 8) | (forcePublishCounter & kCmLsForcePublishMask);
}

int32 cm_isSameLsViewExcludeVersion(const CM_LS_VIEW_S *lsView1, const CM_LS_VIEW_S *lsView2) {
  if (lsView1 == nullptr || lsView2 == nullptr) return lsView1 == lsView2 ? 1 : 0;
  if (cm_getForcePublishCounter(lsView1->version) != cm_getForcePublishCounter(lsView2->version)) return 0;
  if (strncmp(lsView1->dsName, lsView2->dsName, CM_DS_NAME_LEN) != 0) return 0;
  if (strncmp(lsView1->dsAlias, lsView2->dsAlias, CM_DS_ALIAS_LEN) != 0) return 0;
  if (lsView1->mgtState != lsView2->mgtState || lsView1->lsNum != lsView2->lsNum) return 0;
  if (lsView1->lsNum == 0) return 1;
  if (lsView1->lsArray == nullptr || lsView2->lsArray == nullptr) return lsView1->lsArray == lsView2->lsArray ? 1 : 0;
  for (uint32 i = 0; i < lsView1->lsNum; ++i) {
    const CM_LS_S &a = lsView1->lsArray[i];
    const CM_LS_S &b = lsView2->lsArray[i];
    if (memcmp(&a.staticInfo, &b.staticInfo, sizeof(a.staticInfo)) != 0) return 0;
    if (memcmp(&a.dynamicInfo, &b.dynamicInfo, sizeof(a.dynamicInfo)) != 0) return 0;
  }
  return 1;
}

int32 cm_isMainVirtualDsName(const char *dsName) {
  return dsName != nullptr && strncmp(dsName, CM_MAIN_VIRTUAL_DS_NAME, CM_DS_NAME_LEN) == 0 ? 1 : 0;
}

int32 cm_isSimpleDsName(const char *virtualDsName, const char *dsType) {
  if (virtualDsName == nullptr || dsType == nullptr || cm_isMainVirtualDsName(virtualDsName) == 1) return 0;
  return strncmp(virtualDsName, dsType, CM_DS_NAME_LEN) == 0 ? 1 : 0;
}

uint32 cm_getNormalLsNum(const CM_LS_VIEW_S *lsView) {
  if (lsView == nullptr) return 0;
  uint32 normal = lsView->lsNum;
  for (uint32 i = 0; i < lsView->lsNum && lsView->lsArray != nullptr; ++i) {
    const CM_LS_S &ls = lsView->lsArray[i];
    if (ls.dynamicInfo.runState != CM_LS_RUN_STATE_NORMAL || cm_isLsSubHealth(&ls)) normal -= 1;
  }
  return normal;
}

void cm_freeDscfg(CM_SRV_VIEW_S *srvView) {
  if (srvView == nullptr || srvView->cacheDsCfg == nullptr) return;
  cm_mem_free(CM_MPOOL_dscfg, srvView->cacheDsCfg);
  srvView->cacheDsCfg = nullptr;
}

CM_KV_S *cm_getKvByKey(CM_KV_S *kvArray, uint32 kvNum, const char *key) {
  if (kvArray == nullptr || key == nullptr) return nullptr;
  for (uint32 i = 0; i < kvNum; ++i) {
    if (cm_kvKeyIs(kvArray[i], key)) return &kvArray[i];
  }
  return nullptr;
}

CM_KV_S *cm_getTargetKvFromKvArray(CM_KV_S *kvArray, uint32 kvNum, const char *key) {
  return cm_getKvByKey(kvArray, kvNum, key);
}

void cm_updateOneKv(CM_KV_S *kv, const char *key, const void *value, uint32 valueLen) {
  if (kv == nullptr || key == nullptr) return;
  memset(kv->key, 0, sizeof(kv->key));
  memset(kv->value, 0, sizeof(kv->value));
  (void)strncpy_s(kv->key, sizeof(kv->key), key, strnlen(key, CM_KV_KEY_LEN - 1));
  const errno_t rc = valueLen == 0 ? EOK : memcpy_s(kv->value, sizeof(kv->value), value, valueLen);
  if (rc != EOK) {
    CM_LOG(CM_LOG_ERR, "memcpy kv value failed, value size =%u, ret = %d.", valueLen, rc);
    kv->valueLen = 0;  // nothing was written
    return;
  }
  kv->valueLen = valueLen;
}

int32 cm_putKv(CM_KV_S *kvArray, uint32 maxKvNum, uint32 *actKvNum, const char *key, const void *value,
               uint32 valueLen) {
  if (kvArray == nullptr || actKvNum == nullptr || key == nullptr || (value == nullptr && valueLen != 0)) return -1;
  const uint32 current = *actKvNum;
  if (current > maxKvNum) {
    CM_LOG(CM_LOG_ERR, "input param error, currentKvNum=%u, maxKvNum=%u", current, maxKvNum);
    return -1;
  }
  if (valueLen > CM_KV_VALUE_LEN) {
    CM_LOG(CM_LOG_ERR, "key=%s, valueLen=%d is over", key, static_cast<int32>(valueLen));
    return -1;
  }
  if (CM_KV_S *found = cm_getKvByKey(kvArray, current, key)) {
    cm_updateOneKv(found, key, value, valueLen);
    return 0;
  }
  if (current < maxKvNum) {
    cm_updateOneKv(&kvArray[current], key, value, valueLen);
    *actKvNum = current + 1;
    return 0;
  }
  CM_LOG(CM_LOG_ERR, "kv array is full");
  return -1;
}

int32 cm_addKeyValueToKv(const char *key, const char *value, uint32 index, CM_KV_S *kv) {
  if (index >= CM_LS_KV_NUM) {
    CM_LOG(CM_LOG_ERR, "bad input, index=%u", index);
    return -1;
  }
  if (key == nullptr || value == nullptr || kv == nullptr) return -1;
  CM_KV_S &slot = kv[index];
  (void)strncpy_s(slot.key, sizeof(slot.key), key, strnlen(key, CM_KV_KEY_LEN - 1));
  const size_t len = strlen(value);
  slot.valueLen = static_cast<uint32>(len < CM_KV_VALUE_LEN ? len : CM_KV_VALUE_LEN);
  (void)strncpy_s(slot.value, sizeof(slot.value), value, strnlen(value, CM_KV_VALUE_LEN - 1));
  return 0;
}

CM_KV_S *find_original_kv_info_with_key(const char *key, CM_LS_S *ls_info) {
  if (key == nullptr || ls_info == nullptr) return nullptr;
  CM_KV_ARRAY_S &dyn = ls_info->dynamicInfo.privateStatus;
  const uint32 used = dyn.kvNum < CM_LS_KV_NUM ? dyn.kvNum : CM_LS_KV_NUM;
  if (CM_KV_S *found = cm_getKvByKey(dyn.kvArray, used, key)) return found;
  if (dyn.kvNum < CM_LS_KV_NUM) {
    dyn.kvNum += 1;
    return &dyn.kvArray[dyn.kvNum - 1];
  }
  CM_LOG(CM_LOG_ERR, "find_original_kv_info failed, kvNum=%u, key=%s.", dyn.kvNum, key);
  return nullptr;
}

CM_KV_S *find_original_kv_info(const CM_KV_S *kv, CM_LS_S *ls_info) {
  if (kv == nullptr) return nullptr;
  char key[CM_KV_KEY_LEN + 1] = {0};
  memcpy(key, kv->key, CM_KV_KEY_LEN);  // a key field that fills all 32 bytes is still read within them
  return find_original_kv_info_with_key(key, ls_info);
}

void cm_removeKvFromDynamicInfo(CM_LS_S *ls_info, const char *key) {
  if (ls_info == nullptr || key == nullptr) return;
  CM_KV_ARRAY_S &dyn = ls_info->dynamicInfo.privateStatus;
  const uint32 used = dyn.kvNum < CM_LS_KV_NUM ? dyn.kvNum : CM_LS_KV_NUM;
  CM_KV_S *found = cm_getKvByKey(dyn.kvArray, used, key);
  if (found == nullptr) return;
  const uint32 at = static_cast<uint32>(found - dyn.kvArray);
  for (uint32 i = at; i + 1 < used; ++i) dyn.kvArray[i] = dyn.kvArray[i + 1];
  memset(&dyn.kvArray[used - 1], 0, sizeof(CM_KV_S));
  dyn.kvNum = used - 1;
}

CM_LS_FAULT_REASON_E cm_getLsFaultReason(const CM_LS_S *ls) {
  if (ls == nullptr) {
    CM_LOG(CM_LOG_ERR, "invalid input ls is NULL");
    return CM_LS_FAULT_BUTT;
  }
  if (ls->dynamicInfo.runState == CM_LS_RUN_STATE_NORMAL) return CM_LS_NORMAL;
  const CM_KV_S *found = cm_getKvByKey(const_cast<CM_KV_S *>(ls->dynamicInfo.privateStatus.kvArray), CM_LS_KV_NUM,
                                       CM_LSK_FAULT_REASON);
  if (found == nullptr) {
    CM_LOG(CM_LOG_ERR, "not found ls fault reason, return process fault");
    return CM_LS_PROCESS_FAULT;
  }
  const size_t len = found->valueLen < CM_KV_VALUE_LEN ? found->valueLen : CM_KV_VALUE_LEN;
  for (const CmLsFaultReasonText &r : kCmLsFaultReasons) {
    if (strncmp(found->value, r.text, len) == 0) return r.reason;
  }
  return CM_LS_FAULT_BUTT;
}

bool cm_isLsSubHealth(const CM_LS_S *ls_info) {
  if (ls_info == nullptr) return false;
  const CM_KV_ARRAY_S &dyn = ls_info->dynamicInfo.privateStatus;
  const uint32 used = dyn.kvNum < CM_LS_KV_NUM ? dyn.kvNum : CM_LS_KV_NUM;
  const CM_KV_S *found = cm_getKvByKey(const_cast<CM_KV_S *>(dyn.kvArray), used, CM_LSK_SUBHEALTH);
  return found != nullptr && strncmp(found->value, CM_LSV_ABNORMAL, CM_KV_VALUE_LEN) == 0;
}

int32 cm_getIpFromLs(const CM_LS_S *ls, char *ls_ip, uint32 length) {
  if (ls == nullptr || ls_ip == nullptr) {
    CM_LOG(CM_LOG_ERR, "ls is null or ls_ip is null.");
    return -1;
  }
  const CM_KV_ARRAY_S &st = ls->staticInfo.deployInfo;
  const uint32 used = st.kvNum < CM_LS_KV_NUM ? st.kvNum : CM_LS_KV_NUM;
  const CM_KV_S *found = cm_getKvByKey(const_cast<CM_KV_S *>(st.kvArray), used, CM_LSK_ADDR);
  if (found == nullptr || found->valueLen == 0) {
    CM_LOG(CM_LOG_ERR, "The kv get from lsview is null.");
    return -1;
  }
  const size_t len = found->valueLen < CM_KV_VALUE_LEN ? found->valueLen : CM_KV_VALUE_LEN;
  const errno_t rc = strncpy_s(ls_ip, length, found->value, strnlen(found->value, len));
  if (rc != EOK) {
    CM_LOG(CM_LOG_ERR, "Strncpy_s ls_ip failed,ret(%d).", rc);
    return -1;
  }
  return 0;
}

int32 cm_is_report_net_link_state(const CM_KV_S *statusArray, uint32 statusNum) {
  if (statusArray == nullptr || statusNum == 0) {
    CM_LOG(CM_LOG_ERR, "statusArray is null or statusNum is 0.");
    return 0;
  }
  return statusNum == 1 && cm_kvKeyIs(statusArray[0], CM_LSK_DS_NET_LINK_STATE) ? 1 : 0;
}

void cm_generateLsAddr(char *addr, uint32 nodeId, uint16 processId) {
  if (addr == nullptr) return;
  (void)snprintf(addr, CM_LS_ADDR_LEN, "%u:%u", nodeId, static_cast<uint32>(processId));
}
