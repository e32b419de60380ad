// Printing LS views to a console printer and to the log.
#include <string.h>

#include "cm_log.h"
#include "cm_ls_view.h"
#include "safemem.h"

namespace {

// A value as text: its first valueLen characters (at most 255), terminated. False for a valueLen above
// the field, whose copy is refused with *rc.
bool cm_kvValueText(const CM_KV_S &kv, char (&out)[CM_KV_VALUE_LEN], errno_t *rc) {
  out[0] = '\0';
  if (kv.valueLen > CM_KV_VALUE_LEN) {
    *rc = SAFEMEM_ERANGE;
    return false;
  }
  const size_t len = kv.valueLen < CM_KV_VALUE_LEN - 1 ? kv.valueLen : CM_KV_VALUE_LEN - 1;
  memcpy(out, kv.value, len);
  out[len] = '\0';
  *rc = EOK;
  return true;
}

// A key as text within its 32 bytes.
void cm_kvKeyText(const CM_KV_S &kv, char (&out)[CM_KV_KEY_LEN + 1]) {
  memcpy(out, kv.key, CM_KV_KEY_LEN);
  out[CM_KV_KEY_LEN] = '\0';
}

void cm_printKvArray(const CM_KV_S *kvArray, uint32 kvNum, CM_LS_PRINT_FUNC print) {
  for (uint32 i = 0; i < kvNum && i < CM_LS_KV_NUM; ++i) {
    char key[CM_KV_KEY_LEN + 1];
    cm_kvKeyText(kvArray[i], key);
    char value[CM_KV_VALUE_LEN + 1];
    memcpy(value, kvArray[i].value, CM_KV_VALUE_LEN);
    value[CM_KV_VALUE_LEN] = '\0';
    print("%s: %s\n", key, value);
    print("%s_length: %u\n", key, kvArray[i].valueLen);
  }
}

void cm_printViewHead(const CM_LS_VIEW_S *lsView, CM_LS_PRINT_FUNC print) {
  print("version    : %llu \n", static_cast<unsigned long long>(lsView->version));
  print("dsName     : %.*s \n", CM_DS_NAME_LEN, lsView->dsName);
  print("dsAlias    : %.*s \n", CM_DS_ALIAS_LEN, lsView->dsAlias);
  print("mgtState   : %d \n", lsView->mgtState);
  print("lsNum      : %u \n", lsView->lsNum);
}

}  // namespace

void cm_printLsViewKv(const CM_KV_S *kv_array, uint32 kv_num, CM_LS_PRINT_FUNC print) {
  if (kv_array == nullptr || print == nullptr) return;
  for (uint32 i = 0; i < kv_num && i < CM_LS_KV_NUM; ++i) {
    const CM_KV_S &kv = kv_array[i];
    if (kv.key[0] == '\0') continue;
    char value[CM_KV_VALUE_LEN];
    errno_t rc;
    if (!cm_kvValueText(kv, value, &rc)) {
      print("Memcpy_s failed! ret = %d.", rc);
      return;
    }
    char key[CM_KV_KEY_LEN + 1];
    cm_kvKeyText(kv, key);
    print("key: %s \n", key);
    print("valueLen: %u \n", kv.valueLen);
    print("value: %s \n", value);
  }
}

void cm_printLsView(const CM_LS_VIEW_S *lsView, CM_LS_PRINT_FUNC print) {
  if (lsView == nullptr || print == nullptr) return;
  cm_printViewHead(lsView, print);
  for (uint32 i = 0; i < lsView->lsNum && lsView->lsArray != nullptr; ++i) {
    const CM_LS_S &ls = lsView->lsArray[i];
    print("------------------------------------ \n");
    print("lsId        :  %u \n", ls.staticInfo.lsId);
    print("staticKvNum: %u \n", ls.staticInfo.deployInfo.kvNum);
    cm_printLsViewKv(ls.staticInfo.deployInfo.kvArray, ls.staticInfo.deployInfo.kvNum, print);
    print("mgtState: %u \n", static_cast<uint32>(ls.staticInfo.mgtState));
    print("sessionId: %llu \n", static_cast<unsigned long long>(ls.dynamicInfo.sessionId));
    print("runState: %u \n", static_cast<uint32>(ls.dynamicInfo.runState));
    print("businessState: %u \n", static_cast<uint32>(ls.dynamicInfo.businessState));
    print("role: %u \n", static_cast<uint32>(ls.dynamicInfo.role));
    print("dynKvNum: %u  \n", ls.dynamicInfo.privateStatus.kvNum);
    cm_printLsViewKv(ls.dynamicInfo.privateStatus.kvArray, ls.dynamicInfo.privateStatus.kvNum, print);
  }
}

void cm_printLsInfo(const CM_LS_S *ls, CM_LS_PRINT_FUNC print) {
  if (ls == nullptr || print == nullptr) return;
  print("lsId: %u\n", ls->staticInfo.lsId);
  print("staticKvNum: %u\n", ls->staticInfo.deployInfo.kvNum);
  cm_printKvArray(ls->staticInfo.deployInfo.kvArray, ls->staticInfo.deployInfo.kvNum, print);
  print("mgtState: %u\n", static_cast<uint32>(ls->staticInfo.mgtState));
  print("sessionId: %llu\n", static_cast<unsigned long long>(ls->dynamicInfo.sessionId));
  print("runState: %u\n", static_cast<uint32>(ls->dynamicInfo.runState));
  print("businessState: %u\n", static_cast<uint32>(ls->dynamicInfo.businessState));
  print("role: %u\n", static_cast<uint32>(ls->dynamicInfo.role));
  print("dynKvNum: %u\n", ls->dynamicInfo.privateStatus.kvNum);
  cm_printKvArray(ls->dynamicInfo.privateStatus.kvArray, ls->dynamicInfo.privateStatus.kvNum, print);
}

void cm_printLsViewInfo(const CM_LS_VIEW_S *lsView, CM_LS_PRINT_FUNC print) {
  if (lsView == nullptr || print == nullptr) return;
  cm_printViewHead(lsView, print);
  for (uint32 i = 0; i < lsView->lsNum && lsView->lsArray != nullptr; ++i) {
    print("------------------------------------ \n");
    cm_printLsInfo(&lsView->lsArray[i], print);
  }
}

size_t cm_merge_lskv(char *buf, size_t max_len, const CM_KV_S *kv) {
  if (buf == nullptr || kv == nullptr || max_len == 0) return 0;
  char value[CM_KV_VALUE_LEN];
  errno_t rc;
  if (!cm_kvValueText(*kv, value, &rc)) return 0;
  char key[CM_KV_KEY_LEN + 1];
  cm_kvKeyText(*kv, key);
  const int n = sprintf_s(buf, max_len, "(%s,%s)", key, value);
  if (n < 0) {
    CM_LOG(CM_LOG_ERR, "sprintf_s failed,ret(%d)", n);
    return 0;
  }
  return static_cast<size_t>(n);
}

void cm_printLsViewKvInLog(const CM_KV_S *kv_array, uint32 kv_num, char *buf, size_t buf_len) {
  if (kv_array == nullptr || buf == nullptr || buf_len == 0) return;
  size_t used = strnlen(buf, buf_len - 1);
  for (uint32 i = 0; i < kv_num && i < CM_LS_KV_NUM; ++i) {
    const CM_KV_S &kv = kv_array[i];
    if (kv.key[0] == '\0') continue;
    if (kv.valueLen > CM_KV_VALUE_LEN) {
      CM_LOG(CM_LOG_ERR, "Memcpy_s failed! ret = %d.", SAFEMEM_ERANGE);
      return;
    }
    // A piece that does not fit adds nothing; sprintf_s emptied its place, so the text ends there again.
    const size_t n = cm_merge_lskv(buf + used, buf_len - used, &kv);
    used += n;
    buf[used] = '\0';
  }
}

void cm_printLsViewInLog(const char *dsName, const CM_LS_VIEW_S *lsView, int32 isDuplicate) {
  if (lsView == nullptr) return;
  const char *name = dsName != nullptr ? dsName : "";
  if (isDuplicate == 1) {
    CM_LOG(CM_LOG_INFO, "same lsView has been pushed, version=%llu, dsName=%s.",
           static_cast<unsigned long long>(lsView->version), name);
    return;
  }
  for (uint32 i = 0; i < lsView->lsNum && lsView->lsArray != nullptr; ++i) {
    auto *staticBuf = static_cast<char *>(cm_mem_malloc_lv(CM_LS_LOG_BUF_LEN));
    if (staticBuf == nullptr) {
      CM_LOG(CM_LOG_ERR, "MALLOC lv for static kv buf failed.");
      continue;
    }
    auto *dynBuf = static_cast<char *>(cm_mem_malloc_lv(CM_LS_LOG_BUF_LEN));
    if (dynBuf == nullptr) {
      CM_LOG(CM_LOG_ERR, "MALLOC lv for dynamic kv buf failed.");
      cm_mem_free_lv(staticBuf);
      continue;
    }
    memset(staticBuf, 0, CM_LS_LOG_BUF_LEN);
    memset(dynBuf, 0, CM_LS_LOG_BUF_LEN);
    const CM_LS_S &ls = lsView->lsArray[i];
    cm_printLsViewKvInLog(ls.staticInfo.deployInfo.kvArray, ls.staticInfo.deployInfo.kvNum, staticBuf,
                          CM_LS_LOG_BUF_LEN);
    cm_printLsViewKvInLog(ls.dynamicInfo.privateStatus.kvArray, ls.dynamicInfo.privateStatus.kvNum, dynBuf,
                          CM_LS_LOG_BUF_LEN);
    CM_LOG_NOLIMIT(CM_LOG_INFO, "%s,%lu,%d,%u:%lu,%d,%d,%d,%d;{%s;%s}", name, lsView->version, lsView->mgtState,
                   ls.staticInfo.lsId, ls.dynamicInfo.sessionId, ls.dynamicInfo.runState,
                   ls.dynamicInfo.businessState, ls.staticInfo.mgtState, ls.dynamicInfo.role, staticBuf, dynBuf);
    cm_mem_free_lv(dynBuf);
    cm_mem_free_lv(staticBuf);
  }
}
