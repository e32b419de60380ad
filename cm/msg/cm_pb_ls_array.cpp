// The protobuf side of LS arrays and KV lists: their flat storage, its linking and the field copies.
#include <string.h>

#include "cm_ls_view_codec.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_tracepoint.h"

namespace {

// Allocates n elements on behalf of the caller, whose function and line are passed on. The product
// is formed in 64 bits: 0x40000000 pointers of 8 bytes are 0x200000000 bytes, which 32 bits would
// turn into 0.
template <typename T>
T *lv_array(const char *func, s32 line, u32 n) {
  return static_cast<T *>(__cm_mem_malloc_lv(func, line, static_cast<u64>(n) * sizeof(T)));
}

// Takes the pointer by reference and clears it, so releasing the same field twice is harmless. The
// cleanup functions below rely on this.
template <typename T>
void lv_release(T *&p) {
  if (p != nullptr) __cm_mem_free_lv(__func__, __LINE__, p);
  p = nullptr;
}

// Works on a partly filled buffer as long as the fields not yet allocated are null. The KV storage
// is not released here; deletePbLsArray does that.
void freePbLsArray(PbLsArrayBuf *buf) {
  lv_release(buf->pbLsArray);
  lv_release(buf->pbCmLs);
  lv_release(buf->staticInfo);
  lv_release(buf->deployInfo);
  lv_release(buf->dynamicInfo);
  lv_release(buf->privateStatus);
}

// Allocates six parallel arrays of n elements, one per message level plus the pointer table. The
// chain stops at the first failure, so the later fields keep their earlier value and the caller
// must pass a zeroed buffer for the cleanup to be correct.
int32 allocPbLsArray(PbLsArrayBuf *buf, u32 n) {
  const char *failed = nullptr;
  if ((buf->pbLsArray = lv_array<CMLS *>(__func__, __LINE__, n)) == nullptr) {
    failed = "pbLsArray";
  } else if ((buf->pbCmLs = lv_array<CMLS>(__func__, __LINE__, n)) == nullptr) {
    failed = "pbCmLs";
  } else if ((buf->staticInfo = lv_array<CMLS__StaticInfoS>(__func__, __LINE__, n)) == nullptr) {
    failed = "staticInfo";
  } else if ((buf->deployInfo = lv_array<CMLS__StaticInfoS__DeployInfoS>(__func__, __LINE__, n)) == nullptr) {
    failed = "deployInfo";
  } else if ((buf->dynamicInfo = lv_array<CMLS__DynamicInfoS>(__func__, __LINE__, n)) == nullptr) {
    failed = "dynamicInfo";
  } else if ((buf->privateStatus = lv_array<CMLS__DynamicInfoS__PrivateStatusS>(__func__, __LINE__, n)) ==
             nullptr) {
    failed = "privateStatus";
  }
  if (failed == nullptr) return 0;
  CM_LOG(CM_LOG_ERR, "alloc mem for pPbLsArrayBuf->%s failed.", failed);
  freePbLsArray(buf);
  // This clears the two KV pointers as well, so the buffer must not own KV storage yet.
  // createPbLsArray allocates the KVs only after this function has succeeded.
  memset(buf, 0, sizeof(*buf));
  return -1;
}

// Builds n message trees from the flat arrays: index i of each array belongs to LS i. No message
// is allocated singly, so the whole set is released by freeing the arrays.
void linkAllPbLs(PbLsArrayBuf *buf, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    // The init calls must come before the links, because each one overwrites the whole message,
    // child pointers included.
    cmls__init(&buf->pbCmLs[i]);
    cmls__static_info_s__init(&buf->staticInfo[i]);
    cmls__static_info_s__deploy_info_s__init(&buf->deployInfo[i]);
    cmls__dynamic_info_s__init(&buf->dynamicInfo[i]);
    cmls__dynamic_info_s__private_status_s__init(&buf->privateStatus[i]);
    buf->pbLsArray[i] = &buf->pbCmLs[i];
    buf->pbCmLs[i].staticinfo = &buf->staticInfo[i];
    buf->pbCmLs[i].dynamicinfo = &buf->dynamicInfo[i];
    buf->staticInfo[i].deployinfo = &buf->deployInfo[i];
    buf->dynamicInfo[i].privatestatus = &buf->privateStatus[i];
  }
}

// Counts the KVs of both lists over all LS. The sum is 64 bits wide because many 32-bit counts can
// exceed 32 bits; createPbKvArray tests it before narrowing.
u64 getAllKvNum(const CM_LS_VIEW_S *view) {
  u64 total = 0;
  for (u32 i = 0; i < view->lsNum; ++i) {
    total += view->lsArray[i].staticInfo.deployInfo.kvNum;
    total += view->lsArray[i].dynamicInfo.privateStatus.kvNum;
  }
  return total;
}

// Hands out consecutive slots: LS by LS, the deploy KVs before the private-status KVs.
void linkAllPbKv(const CM_LS_VIEW_S *view, CMLS **lsArray, CMKV **allKvArray, CMKV *allKv) {
  // With counts (deploy 2, private 1) for LS 0 and (0, 1) for LS 1, the lists start at slots 0 and
  // 2, then null, then 3. The walk adds the same counts as getAllKvNum, so it ends exactly at the
  // total allocated.
  u64 slot = 0;
  for (u32 i = 0; i < view->lsNum; ++i) {
    const u32 counts[2] = {view->lsArray[i].staticInfo.deployInfo.kvNum,
                           view->lsArray[i].dynamicInfo.privateStatus.kvNum};
    // Addresses of the two kvarray fields, in the order of counts, so that one loop can set both
    // lists.
    CMKV ***runs[2] = {&lsArray[i]->staticinfo->deployinfo->kvarray,
                       &lsArray[i]->dynamicinfo->privatestatus->kvarray};
    for (int list = 0; list < 2; ++list) {
      *runs[list] = counts[list] == 0 ? nullptr : &allKvArray[slot];
      for (u32 k = 0; k < counts[list]; ++k, ++slot) {
        cmkv__init(&allKv[slot]);
        allKvArray[slot] = &allKv[slot];
      }
    }
  }
}

}  // namespace

// Either both arrays are allocated or neither is left: when the elements fail, the table is
// released and cleared before returning -1.
int32 allocPbKvArray(u32 n, CMKV ***table, CMKV **elements) {
  *table = lv_array<CMKV *>(__func__, __LINE__, n);
  if (*table == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pAllKvArray failed.");
    return -1;
  }
  *elements = lv_array<CMKV>(__func__, __LINE__, n);
  if (*elements == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pAllKv failed.");
    lv_release(*table);
    return -1;
  }
  return 0;
}

// Accepts null for either address and for either pointer behind it, so it also fits a view that
// had no KVs.
void deletePbKvArray(CMKV ***allKvArray, CMKV **allKv) {
  if (allKv != nullptr) lv_release(*allKv);
  if (allKvArray != nullptr) lv_release(*allKvArray);
}

int32 createPbKvArray(const CM_LS_VIEW_S *view, CMLS **lsArray, CMKV ***allKvArray, CMKV **allKv) {
  const u64 total = getAllKvNum(view);
  // Without KVs the two output pointers are not written and each kvarray keeps the null from init.
  // The outputs must therefore be null beforehand, or a later delete would release a stray
  // pointer.
  if (total == 0) return 0;
  // The range test stands before the cast: a total of 4294967297 would otherwise be narrowed to 1
  // and the linking would run far past the arrays.
  if (total > UINT32_MAX || allocPbKvArray(static_cast<u32>(total), allKvArray, allKv) != 0) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbKvArray failed.");
    return -1;
  }
  linkAllPbKv(view, lsArray, *allKvArray, *allKv);
  return 0;
}

// Builds the linked, still unfilled messages for a view; fillPbLsArray puts the values in and
// deletePbLsArray releases everything. The KV step walks view->lsNum entries, so n must not be
// smaller than that. With n 0 it returns 0 and leaves *lsArray as it was.
int32 createPbLsArray(const CM_LS_VIEW_S *view, u32 n, CMLS ***lsArray, PbLsArrayBuf *buf) {
  if (n == 0) return 0;
  // Armed, the trace point stands for the allocation: its hook may set the result, which stays a
  // failure unless it does.
  int32 ret = -1;
  if (!CM_TRACEPOINT("CM_ALLOC_PB_LSARRAY_392_2_0", CM_TP_QUIET, &ret)) ret = allocPbLsArray(buf, n);
  // A trace hook can report 0 without any allocation, so the result alone is not enough. The first
  // and last arrays of the allocation chain are tested as well before they are linked.
  if (ret != 0 || buf->pbLsArray == nullptr || buf->privateStatus == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbLsArrayBuf failed.");
    freePbLsArray(buf);
    if (lsArray != nullptr) *lsArray = nullptr;
    return -1;
  }
  linkAllPbLs(buf, n);
  *lsArray = buf->pbLsArray;
  if (createPbKvArray(view, *lsArray, &buf->allKvArray, &buf->allKv) != 0) {
    CM_LOG(CM_LOG_ERR, "create pbKvArray failed.");
    // Only the LS arrays need releasing, since a failed createPbKvArray leaves no KV storage
    // behind.
    freePbLsArray(buf);
    *lsArray = nullptr;
    return -1;
  }
  return 0;
}

void deletePbLsArray(PbLsArrayBuf *buf) {
  if (buf == nullptr) return;
  deletePbKvArray(&buf->allKvArray, &buf->allKv);
  freePbLsArray(buf);
}

// Lends the record's strings to the messages without copying, so the record must stay alive and
// unchanged until packing is done. The key must end in a zero byte, because protobuf-c measures it
// as a string.
void fillPbCMKVArray(const CM_KV_S *kv, u32 n, CMKV **table) {
  for (u32 i = 0; i < n; ++i) {
    table[i]->key = const_cast<char *>(kv[i].key);
    table[i]->valuelen = kv[i].valueLen;
    table[i]->value.len = kv[i].valueLen;
    table[i]->value.data = reinterpret_cast<uint8_t *>(const_cast<char *>(kv[i].value));
  }
}

// Needs a table already linked by createPbLsArray from the same entries, since it writes through
// the child pointers and into KV slots sized by these counts.
void fillPbLsArray(const CM_LS_S *entries, u32 n, CMLS **table) {
  for (u32 i = 0; i < n; ++i) {
    const CM_LS_S &e = entries[i];
    CMLS__StaticInfoS *st = table[i]->staticinfo;
    CMLS__DynamicInfoS *dyn = table[i]->dynamicinfo;
    st->lsid = e.staticInfo.lsId;
    st->mgtstate = e.staticInfo.mgtState;
    st->deployinfo->kvnum = e.staticInfo.deployInfo.kvNum;
    // kvnum is a field of the message, while n_kvarray tells protobuf-c how many entries to pack.
    // Both take the same count, as the receiving check refuses a kvnum above the entries present.
    st->deployinfo->n_kvarray = e.staticInfo.deployInfo.kvNum;
    fillPbCMKVArray(e.staticInfo.deployInfo.kvArray, e.staticInfo.deployInfo.kvNum, st->deployinfo->kvarray);
    dyn->sessionid = e.dynamicInfo.sessionId;
    dyn->runstate = e.dynamicInfo.runState;
    dyn->businessstate = e.dynamicInfo.businessState;
    dyn->role = e.dynamicInfo.role;
    dyn->privatestatus->kvnum = e.dynamicInfo.privateStatus.kvNum;
    dyn->privatestatus->n_kvarray = e.dynamicInfo.privateStatus.kvNum;
    fillPbCMKVArray(e.dynamicInfo.privateStatus.kvArray, e.dynamicInfo.privateStatus.kvNum,
                    dyn->privatestatus->kvarray);
  }
}

// Copies each KV into the record's own storage, so the messages may be released afterwards. A
// missing key becomes an empty string, and a long one is cut to CM_KV_KEY_LEN - 1 characters plus
// the terminator.
void fillCMKVArray(CMKV *const *table, u32 n, CM_KV_S *kv) {
  for (u32 i = 0; i < n; ++i) {
    const CMKV *m = table[i];
    const char *key = m->key == nullptr ? "" : m->key;
    const size_t keyLen = strnlen(key, CM_KV_KEY_LEN - 1);
    memcpy(kv[i].key, key, keyLen);
    kv[i].key[keyLen] = '\0';
    kv[i].valueLen = m->valuelen;
    // An empty value is skipped because its data pointer may be null. One above CM_KV_VALUE_LEN is
    // not copied; cmCheckPbLsArray refuses such a message beforehand.
    if (m->value.len <= CM_KV_VALUE_LEN && m->value.len > 0) memcpy(kv[i].value, m->value.data, m->value.len);
  }
}

// The reverse of fillPbLsArray for unpacked messages. It uses kvnum as the loop bound without
// testing it, so the table must have passed cmCheckPbLsArray first.
void fillLsArray(CMLS *const *table, u32 n, CM_LS_S *entries) {
  for (u32 i = 0; i < n; ++i) {
    CM_LS_S &e = entries[i];
    const CMLS__StaticInfoS *st = table[i]->staticinfo;
    e.staticInfo.lsId = st->lsid;
    e.staticInfo.mgtState = st->mgtstate;
    e.staticInfo.deployInfo.kvNum = st->deployinfo->kvnum;
    fillCMKVArray(st->deployinfo->kvarray, st->deployinfo->kvnum, e.staticInfo.deployInfo.kvArray);
    const CMLS__DynamicInfoS *dyn = table[i]->dynamicinfo;
    if (dyn == nullptr) {
      // An LS without dynamic info gets zeros, so an entry that is reused does not keep old states
      // or an old private KV count.
      memset(&e.dynamicInfo, 0, sizeof(e.dynamicInfo));
      continue;
    }
    e.dynamicInfo.sessionId = dyn->sessionid;
    e.dynamicInfo.runState = dyn->runstate;
    e.dynamicInfo.businessState = dyn->businessstate;
    e.dynamicInfo.role = dyn->role;
    e.dynamicInfo.privateStatus.kvNum = dyn->privatestatus->kvnum;
    fillCMKVArray(dyn->privatestatus->kvarray, dyn->privatestatus->kvnum, e.dynamicInfo.privateStatus.kvArray);
  }
}

namespace {

// Tests one list before it is copied: CM_LS_KV_MAX limits what a record may receive, present
// limits what can be read. A kvNum of 2 with one entry is refused; a kvNum of 1 with two entries
// passes, and only the first is used.
int32 check_kv_list(u32 ls, const char *list, u32 kvNum, size_t present, CMKV *const *kvs) {
  if (kvNum > CM_LS_KV_MAX || kvNum > present) {
    CM_LOG(CM_LOG_ERR, "ls[%u] %s kvNum=%u refused, entries=%zu, max=%u.", ls, list, kvNum, present,
           CM_LS_KV_MAX);
    return -1;
  }
  for (u32 k = 0; k < kvNum; ++k) {
    // Both lengths are tested because fillCMKVArray uses both: value.len for the copy and valuelen
    // for the length stored in the record.
    if (kvs[k]->value.len > CM_KV_VALUE_LEN || kvs[k]->valuelen > CM_KV_VALUE_LEN) {
      CM_LOG(CM_LOG_ERR, "ls[%u] %s kv[%u] value length %zu (valueLen %u) over %u refused.", ls, list, k,
             kvs[k]->value.len, kvs[k]->valuelen, CM_KV_VALUE_LEN);
      return -1;
    }
  }
  return 0;
}

}  // namespace

// Checks the same lists that fillLsArray copies and stops at the first refusal. Dynamic info may
// be missing, but staticinfo, deployinfo and, under dynamic info, privatestatus are read directly
// and must be present.
int32 cmCheckPbLsArray(CMLS *const *table, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const CMLS__StaticInfoS__DeployInfoS *dep = table[i]->staticinfo->deployinfo;
    if (check_kv_list(i, "deploy", dep->kvnum, dep->n_kvarray, dep->kvarray) != 0) return -1;
    const CMLS__DynamicInfoS *dyn = table[i]->dynamicinfo;
    if (dyn == nullptr) continue;
    const CMLS__DynamicInfoS__PrivateStatusS *ps = dyn->privatestatus;
    if (check_kv_list(i, "private", ps->kvnum, ps->n_kvarray, ps->kvarray) != 0) return -1;
  }
  return 0;
}
