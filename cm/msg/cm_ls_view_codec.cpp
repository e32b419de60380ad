// Whole LS views: CM_LS_VIEW_S to a packed CMLSVIEW and back.
#include <string.h>

#include "cm_ls_view_codec.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"

namespace {

constexpr uint32_t kUnpackBlockSize = 65536;

// The encoder reads the record's KV arrays by their counts: a count or length the records cannot hold
// would send it past them.
int32 check_native_view(const CM_LS_VIEW_S *view) {
  // An empty view may come without an array; the loop below then never runs.
  if (view->lsNum > 0 && view->lsArray == nullptr) {
    CM_LOG(CM_LOG_ERR, "lsNum=%u without lsArray.", view->lsNum);
    return -1;
  }
  for (u32 i = 0; i < view->lsNum; ++i) {
    const CM_LS_S &e = view->lsArray[i];
    const u32 counts[2] = {e.staticInfo.deployInfo.kvNum, e.dynamicInfo.privateStatus.kvNum};
    const CM_KV_S *lists[2] = {e.staticInfo.deployInfo.kvArray, e.dynamicInfo.privateStatus.kvArray};
    for (int l = 0; l < 2; ++l) {
      // The count is checked before the values are visited, because the loop below would itself
      // run past the array with a count such as 9.
      if (counts[l] > CM_LS_KV_MAX) {
        CM_LOG(CM_LOG_ERR, "ls[%u] kvNum=%u over %u.", i, counts[l], CM_LS_KV_MAX);
        return -1;
      }
      for (u32 k = 0; k < counts[l]; ++k) {
        if (lists[l][k].valueLen > CM_KV_VALUE_LEN) {
          CM_LOG(CM_LOG_ERR, "ls[%u] kv[%u] valueLen=%u over %u.", i, k, lists[l][k].valueLen, CM_KV_VALUE_LEN);
          return -1;
        }
      }
    }
  }
  return 0;
}

// Copies at most cap - 1 characters and always terminates, so cap must be at least 1. With a cap
// of 128, a text of 200 characters keeps 127. Null becomes an empty text, and bytes after the
// terminator keep their old content.
void copy_text(char *dst, size_t cap, const char *src) {
  if (src == nullptr) src = "";
  const size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Measures, allocates, then packs. The pack call takes no buffer limit, so pbView must not change
// between measuring and packing.
int32 createLsViewMsg(const CMLSVIEW *pbView, void **pMsg, uint32_t *pMsgLen) {
  const uint32_t size = static_cast<uint32_t>(cmlsview__get_packed_size(pbView));
  if (size == 0) {
    CM_LOG(CM_LOG_ERR, "get size of pbCmLsView msg failed, msg length = 0.");
    return -1;
  }
  *pMsg = __cm_mem_malloc_lv(__func__, __LINE__, size);
  if (*pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pMsg failed.");
    return -1;
  }
  *pMsgLen = static_cast<uint32_t>(cmlsview__pack(pbView, static_cast<uint8_t *>(*pMsg)));
  if (*pMsgLen != size) {
    CM_LOG(CM_LOG_ERR, "pack pbCmLsView failed, pbCmLsView msg length is not equel, (%u != %u)", *pMsgLen, size);
    // The buffer is given back and the pointer cleared, so a caller that sees -1 has nothing to
    // release.
    __cm_mem_free_lv(__func__, __LINE__, *pMsg);
    *pMsg = nullptr;
    return -1;
  }
  return 0;
}

void deleteLsViewMsg(void **pMsg) {
  if (pMsg == nullptr) {
    CM_LOG(CM_LOG_ERR, "input pMsg is NULL.");
    return;
  }
  deletePbMsg(*pMsg);
  *pMsg = nullptr;
}

int32 encodeCmLsView(const CM_LS_VIEW_S *view, void **pMsg, uint32_t *pMsgLen) {
  if (checkEncodeInput(view, pMsg, pMsgLen) != 0 || check_native_view(view) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  PbLsArrayBuf buf;
  // With lsNum 0 createPbLsArray builds nothing and leaves buf alone, yet deletePbLsArray still
  // runs on it below; it must find null pointers there.
  memset(&buf, 0, sizeof(buf));
  CMLSVIEW pbView;
  cmlsview__init(&pbView);
  pbView.version = view->version;
  // The casts only satisfy the field type: packing reads the texts and does not write them.
  pbView.dsname = const_cast<char *>(view->dsName);
  pbView.dsalias = const_cast<char *>(view->dsAlias);
  pbView.mgtstate = view->mgtState;
  // lsnum is a field of the message, n_lsarray the entry count that the protobuf library packs by.
  // Both are set because the decoder holds one against the other.
  pbView.lsnum = view->lsNum;
  pbView.n_lsarray = view->lsNum;
  if (createPbLsArray(view, view->lsNum, &pbView.lsarray, &buf) != 0) {
    CM_LOG(CM_LOG_ERR, "create pbLsArray failed.");
    // Nothing to release here, since a failed build leaves buf cleared.
    return -1;
  }
  fillPbLsArray(view->lsArray, view->lsNum, pbView.lsarray);
  const int32 ret = createLsViewMsg(&pbView, pMsg, pMsgLen);
  if (ret != 0) CM_LOG(CM_LOG_ERR, "create LsView Msg failed.");
  // Needed on success and failure alike; the packed buffer holds its own copy of the bytes and
  // does not depend on these arrays.
  deletePbLsArray(&buf);
  return ret;
}

int32 decodeCmLsView(const char *msg, uint32_t len, CM_LS_VIEW_S *view) {
  if (checkDecodeInput(msg, len, view) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  // A view unpacks into some 55 pieces per LS: carved from a few LV blocks rather than taken one by one,
  // all given back when the allocator is destroyed.
  ProtobufCAllocator allocator;
  if (cm_init_pb_block_unpacking_allocator(&allocator, kUnpackBlockSize) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_init_pb_unpacking_allocator failed");
    return -1;
  }
  CMLSVIEW *pbView = cmlsview__unpack(&allocator, len, reinterpret_cast<const uint8_t *>(msg));
  if (pbView == nullptr) {
    CM_LOG(CM_LOG_ERR, "unpack pbCmLsView msg failed, pbCmLsView is NULL, pMsgLen=%u", len);
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  int32 ret = 0;
  // The counts are settled before cmCheckPbLsArray follows that many pointers. An lsnum of 3 with
  // 2 entries is refused, as is 641; an lsnum of 2 with 3 entries passes and the third is ignored.
  if (pbView->lsnum > pbView->n_lsarray || pbView->lsnum > CM_LS_VIEW_MAX_LS ||
      (pbView->lsnum > 0 && view->lsArray == nullptr)) {
    CM_LOG(CM_LOG_ERR, "pbCmLsView lsNum=%u refused, entries=%zu, max=%u.", pbView->lsnum, pbView->n_lsarray,
           CM_LS_VIEW_MAX_LS);
    ret = -1;
  } else if (cmCheckPbLsArray(pbView->lsarray, pbView->lsnum) != 0) {
    CM_LOG(CM_LOG_ERR, "pbCmLsView refused, lsNum=%u.", pbView->lsnum);
    ret = -1;
  } else {
    // Writing starts only after both checks have passed, which is what leaves a refused view
    // untouched.
    view->version = pbView->version;
    view->mgtState = pbView->mgtstate;
    view->lsNum = pbView->lsnum;
    copy_text(view->dsName, sizeof(view->dsName), pbView->dsname);
    copy_text(view->dsAlias, sizeof(view->dsAlias), pbView->dsalias);
    fillLsArray(pbView->lsarray, pbView->lsnum, view->lsArray);
  }
  // The texts and entries have been copied by now. The message is freed through the allocator, so
  // the allocator has to be destroyed after it.
  cmlsview__free_unpacked(pbView, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return ret;
}
