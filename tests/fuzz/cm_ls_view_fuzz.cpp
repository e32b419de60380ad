// The LS-view decoder on any bytes. A view it takes fits the native records (at most 640 LS, 8 KVs per
// list, values of at most 256 bytes, texts terminated in their fields), re-encodes and decodes to the
// same view, and every decode gives back all the CM memory it took.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cm_fuzz_support.h"
#include "cm_ls_view_codec.h"

namespace {

void check_view(const CM_LS_VIEW_S &v) {
  if (v.lsNum > CM_LS_VIEW_MAX_LS || memchr(v.dsName, 0, sizeof(v.dsName)) == nullptr ||
      memchr(v.dsAlias, 0, sizeof(v.dsAlias)) == nullptr) {
    abort();
  }
  for (u32 i = 0; i < v.lsNum; ++i) {
    const CM_LS_S &e = v.lsArray[i];
    const u32 counts[2] = {e.staticInfo.deployInfo.kvNum, e.dynamicInfo.privateStatus.kvNum};
    const CM_KV_S *lists[2] = {e.staticInfo.deployInfo.kvArray, e.dynamicInfo.privateStatus.kvArray};
    for (int l = 0; l < 2; ++l) {
      if (counts[l] > CM_LS_KV_MAX) abort();
      for (u32 k = 0; k < counts[l]; ++k) {
        if (lists[l][k].valueLen > CM_KV_VALUE_LEN || memchr(lists[l][k].key, 0, CM_KV_KEY_LEN) == nullptr) abort();
      }
    }
  }
}

// Equal as the records mean them: a KV's value is its first valueLen bytes (a received value longer
// than its valueLen leaves more bytes in the field, which a re-encode does not send).
bool same_kvs(const CM_KV_S *a, const CM_KV_S *b, u32 n) {
  for (u32 k = 0; k < n; ++k) {
    if (strcmp(a[k].key, b[k].key) != 0 || a[k].valueLen != b[k].valueLen ||
        memcmp(a[k].value, b[k].value, a[k].valueLen) != 0) {
      return false;
    }
  }
  return true;
}

bool same_ls(const CM_LS_S &a, const CM_LS_S &b) {
  return a.staticInfo.lsId == b.staticInfo.lsId && a.staticInfo.mgtState == b.staticInfo.mgtState &&
         a.staticInfo.deployInfo.kvNum == b.staticInfo.deployInfo.kvNum &&
         same_kvs(a.staticInfo.deployInfo.kvArray, b.staticInfo.deployInfo.kvArray, a.staticInfo.deployInfo.kvNum) &&
         a.dynamicInfo.sessionId == b.dynamicInfo.sessionId && a.dynamicInfo.runState == b.dynamicInfo.runState &&
         a.dynamicInfo.businessState == b.dynamicInfo.businessState && a.dynamicInfo.role == b.dynamicInfo.role &&
         a.dynamicInfo.privateStatus.kvNum == b.dynamicInfo.privateStatus.kvNum &&
         same_kvs(a.dynamicInfo.privateStatus.kvArray, b.dynamicInfo.privateStatus.kvArray,
                  a.dynamicInfo.privateStatus.kvNum);
}

// Two views of the callers' size, kept across runs (a fresh pair per run spends the run on page faults)
// and cleared after each run as far as it wrote them.
struct View {
  CM_LS_VIEW_S v;
  std::vector<CM_LS_S> ls;
  View() : ls(CM_LS_VIEW_MAX_LS) { clear(CM_LS_VIEW_MAX_LS); }
  void clear(u32 n) {
    memset(&v, 0, sizeof(v));
    v.lsArray = ls.data();
    memset(ls.data(), 0, n * sizeof(CM_LS_S));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (cm_fuzz::lv_table() == nullptr || size > UINT32_MAX) return 0;
  const int64_t before = cm_fuzz::lv_live();
  static View first, second;
  struct Clear {
    ~Clear() {
      first.clear(first.v.lsNum);
      second.clear(second.v.lsNum);
    }
  } clear_after;
  const int32 ret = decodeCmLsView(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &first.v);
  if (cm_fuzz::lv_live() != before) abort();
  if (ret != 0) return 0;
  check_view(first.v);
  void *msg = nullptr;
  uint32_t len = 0;
  if (encodeCmLsView(&first.v, &msg, &len) != 0) abort();
  if (decodeCmLsView(static_cast<const char *>(msg), len, &second.v) != 0) abort();
  freePbMsg(&msg);
  if (cm_fuzz::lv_live() != before) abort();
  if (first.v.version != second.v.version || first.v.mgtState != second.v.mgtState ||
      first.v.lsNum != second.v.lsNum || strcmp(first.v.dsName, second.v.dsName) != 0 ||
      strcmp(first.v.dsAlias, second.v.dsAlias) != 0) {
    abort();
  }
  for (u32 i = 0; i < first.v.lsNum; ++i) {
    if (!same_ls(first.ls[i], second.ls[i])) abort();
  }
  return 0;
}
