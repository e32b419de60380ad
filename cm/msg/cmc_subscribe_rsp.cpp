// The subscribe answer.
#include "cmc_subscribe_rsp.h"

#include <string.h>

#include "common/cm_log.h"
#include "common/cm_mem.h"

namespace {

using SubscribeRspOps = CM_PB_OPS(CMCSUBSCRIBERSP, cmc__subscribe__rsp__);

// What the frame's filler fills, and whether the CM allocator ran out meanwhile.
struct FillTarget {
  cmc_subscribe_rsp *rsp;
  bool failed;
};

// The frame's callback returns nothing, so a failed fill is kept in the target, where
// decode_cmc_subscribe_rsp reads it once the frame has returned.
void fill_target(void *target, const void *pb) {
  auto *t = static_cast<FillTarget *>(target);
  t->failed = fill_cmc_subscribe_rsp(t->rsp, static_cast<const CMCSUBSCRIBERSP *>(pb)) != 0;
}

void *create_thunk(const void *rsp) { return create_pbsubscribe_rsp(static_cast<const cmc_subscribe_rsp *>(rsp)); }
void delete_thunk(void *pb) { delete_pbsubscribe_rsp(static_cast<CMCSUBSCRIBERSP *>(pb)); }

}  // namespace

CMCSUBSCRIBERSP *create_pbsubscribe_rsp(const cmc_subscribe_rsp *rsp) {
  auto *pb = static_cast<CMCSUBSCRIBERSP *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(CMCSUBSCRIBERSP)));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for CMCSUBSCRIBERSP failed, size=%lu.",
           static_cast<unsigned long>(sizeof(CMCSUBSCRIBERSP)));
    return nullptr;
  }
  // The init must come before any early exit: it leaves md_array null, which
  // delete_pbsubscribe_rsp tests to tell whether there is an array to free.
  cmc__subscribe__rsp__init(pb);
  pb->ret = rsp->ret;
  // The version is an optional field, packed only with its flag set, so a version of 0 is sent
  // too.
  pb->has_ptview_version = 1;
  pb->ptview_version = rsp->ptview_version;
  if (rsp->md_array.empty()) return pb;
  pb->n_md_array = rsp->md_array.size();
  const u32 bytes = static_cast<u32>(pb->n_md_array * sizeof(char *));
  pb->md_array = static_cast<char **>(__cm_mem_malloc_lv(__func__, __LINE__, bytes));
  if (pb->md_array == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for md_array failed, size=%u", bytes);
    // n_md_array is already set here, but the release looks only at the array pointer, which is
    // still null.
    delete_pbsubscribe_rsp(pb);
    return nullptr;
  }
  memset(pb->md_array, 0, bytes);
  // The entries borrow the characters of rsp's strings, so rsp must stay alive and unchanged until
  // the message is packed.
  for (size_t i = 0; i < pb->n_md_array; ++i) pb->md_array[i] = const_cast<char *>(rsp->md_array[i].c_str());
  return pb;
}

// Releases the pointer array and the message but not the names, which belong to the answer. A
// message unpacked by protobuf-c needs its own free_unpacked instead.
void delete_pbsubscribe_rsp(CMCSUBSCRIBERSP *pb) {
  if (pb == nullptr) return;
  if (pb->md_array != nullptr) __cm_mem_free_lv(__func__, __LINE__, pb->md_array);
  __cm_mem_free_lv(__func__, __LINE__, pb);
}

int32 encode_cmc_subscribe_rsp(const cmc_subscribe_rsp *rsp, void **pMsg, uint32_t *pMsgLen) {
  return encodePbMsg(create_thunk, delete_thunk, SubscribeRspOps::size, SubscribeRspOps::pack, rsp, pMsg, pMsgLen);
}

int32 fill_cmc_subscribe_rsp(cmc_subscribe_rsp *rsp, const CMCSUBSCRIBERSP *pb) {
  rsp->ret = pb->ret;
  rsp->ptview_version = pb->has_ptview_version ? pb->ptview_version : 0;
  try {
    for (size_t i = 0; i < pb->n_md_array; ++i) {
      // Null entries are skipped, so the answer can hold fewer names than n_md_array.
      if (pb->md_array[i] != nullptr) rsp->md_array.emplace_back(pb->md_array[i]);
    }
  } catch (const std::bad_alloc &) {
    // Names appended before the exception stay in rsp; the decoder drops them by freeing the whole
    // answer.
    CM_LOG(CM_LOG_ERR, "alloc for md_array failed, names=%zu.", pb->n_md_array);
    return -1;
  }
  return 0;
}

int32 decode_cmc_subscribe_rsp(const void *pMsg, uint32_t pMsgLen, cmc_subscribe_rsp **rsp) {
  if (rsp == nullptr) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  *rsp = new (std::nothrow) cmc_subscribe_rsp();
  if (*rsp == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc for cmc_subscribe_rsp failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  FillTarget target = {*rsp, false};
  int32 ret = decodePbMsg(fill_target, SubscribeRspOps::unpack, SubscribeRspOps::free_unpacked, pMsg, pMsgLen,
                          &target);
  // An error of the frame itself keeps its own code; only a frame that succeeded around a failed
  // fill becomes -1.
  if (ret == 0 && target.failed) ret = -1;
  if (ret != 0) {
    free_subscribe_rsp(*rsp);
    *rsp = nullptr;
  }
  return ret;
}

void free_subscribe_rsp(cmc_subscribe_rsp *rsp) { delete rsp; }
