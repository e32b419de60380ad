// LS-view buffers and the decoding of get-LS-view answers.
#include "cm_ls_view_answer.h"

#include <string.h>

#include "cm_client_unlocked_call.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_timer.h"
#include "msg/cm_ls_view_codec.h"

namespace {

// The answer as a view, or null (logged) when there is none to hand over; *refused when the payload
// came but could not be decoded.
CM_LS_VIEW_S *decode_answer(int32 ret, const void *buf, u32 len, bool *refused) {
  *refused = false;
  // The payload is not looked at after a failed request, and refused stays false, so the
  // with-result callback passes on ret itself.
  if (ret != 0) return nullptr;
  // An empty answer is logged but not marked as refused: with ret 0, the with-result callback
  // reports 0 and a null view.
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "get ls view failed");
    return nullptr;
  }
  CM_LS_VIEW_S *view = nullptr;
  if (cmc_get_buffer_for_ls_view(&view) != 0) {
    CM_LOG(CM_LOG_ERR, "cmc_get_buffer_for_ls_view failed");
    return nullptr;
  }
  // A failed decode may have filled part of the view, so the whole buffer is dropped rather than
  // handed over incomplete.
  if (decodeCmLsView(static_cast<const char *>(buf), len, view) != 0) {
    CM_LOG(CM_LOG_ERR, "decode ls view failed");
    (void)CM_freeLSView(view);
    *refused = true;
    return nullptr;
  }
  // Ownership passes to the caller, who releases the view with CM_freeLSView after the callback.
  return view;
}

void log_ls_entries(const CM_LS_VIEW_S *view) {
  for (u32 i = 0; i < view->lsNum; ++i) {
    const CM_LS_S &ls = view->lsArray[i];
    CM_LOG(CM_LOG_INFO, "ls_info: ls_id:%u  runstate:%u  session_id:%lu", ls.staticInfo.lsId,
           static_cast<u32>(ls.dynamicInfo.runState), ls.dynamicInfo.sessionId);
  }
}


}  // namespace

// Writes *ls_view only on success; on failure the caller's pointer keeps its old value.
int32 cmc_get_buffer_for_ls_view(CM_LS_VIEW_S **ls_view) {
  if (ls_view == nullptr) return 1;
  auto *view = static_cast<CM_LS_VIEW_S *>(cm_mem_malloc_lv(sizeof(CM_LS_VIEW_S)));
  if (view == nullptr) {
    CM_LOG(CM_LOG_ERR, "allocate memory for tar_ls_view failed");
    return 1;
  }
  // Makes an unfilled buffer read as an empty view, with lsNum 0.
  memset(view, 0, sizeof(*view));
  const u64 size = static_cast<u64>(CMC_LS_VIEW_BUF_LS_NUM) * sizeof(CM_LS_S);
  view->lsArray = static_cast<CM_LS_S *>(cm_mem_malloc_lv(size));
  if (view->lsArray == nullptr) {
    CM_LOG(CM_LOG_ERR, "cm_mem_malloc_lv failed,size:%llu", static_cast<unsigned long long>(size));
    // The view was allocated first and has to be returned when its array cannot be had.
    cm_mem_free_lv(view);
    return 1;
  }
  *ls_view = view;
  return 0;
}

void cmc_free_buffer_for_ls_view(CM_LS_VIEW_S *ls_view) {
  if (ls_view == nullptr) return;
  if (ls_view->lsArray != nullptr) {
    // The array goes first, since its pointer lives in the view. A view without an array is
    // accepted too.
    cm_mem_free_lv(ls_view->lsArray);
    ls_view->lsArray = nullptr;
  }
  cm_mem_free_lv(ls_view);
}

int32 CM_freeLSView(CM_LS_VIEW_S *lsView) {
  if (lsView == nullptr) {
    CM_LOG(CM_LOG_INFO, "CM_freeLSView lsView is NULL");
    return 0;
  }
  cmc_free_buffer_for_ls_view(lsView);
  return 0;
}

// The caller passes the size because contexts of both flavours come from this pool; a with-result
// caller casts the pointer. Zeroing leaves view_cb null until it is set.
cmc_get_ls_view_res_t *cmc_get_ls_view_alloc(u64 size) {
  void *buf = cm_mem_malloc(CM_MPOOL_cmc_get_ls_view_res_t, size);
  if (buf != nullptr) memset(buf, 0, size);
  return static_cast<cmc_get_ls_view_res_t *>(buf);
}

void cmc_get_ls_view_free(void *buf) { cm_mem_free(CM_MPOOL_cmc_get_ls_view_res_t, buf); }

// Consumes the context: it is freed here after the callback, so the requester must not use it
// again.
void cmc_decode_ls_view_cb(int32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len) {
  // Without a context there is no callback to reach and nothing to free.
  if (pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input:pCtx:%p ", pCtx);
    return;
  }
  auto *res = static_cast<cmc_get_ls_view_res_t *>(pCtx);
  // Only logged, because the callback still has to run, with a null view, for the requester to
  // learn that the request is over.
  if (ret != 0) CM_LOG(CM_LOG_ERR, "cmc get ls view failed result:%d", ret);
  bool refused = false;
  // This flavour has no result to pass on, so refused goes unused and a null view is the only sign
  // of failure.
  CM_LS_VIEW_S *view = decode_answer(ret, pRspBuf, rsp_buf_len, &refused);
  if (res->view_cb != nullptr) {
    if (view != nullptr) {
      CM_LOG(CM_LOG_INFO, "ds_name:%s version:%lu mgt_state:%d", view->dsName, view->version, view->mgtState);
      log_ls_entries(view);
    }
    // The view and the context are freed right after this call, so a callback that needs the data
    // later has to copy it.
    cmc_call_unlocked(__func__, __LINE__, [&] { res->view_cb(res->ctx, view); });
  }
  (void)CM_freeLSView(view);
  cmc_get_ls_view_free(res);
}

// Runs like the plain flavour but tells the outcomes apart: a time-out gives its own code, an
// empty answer 0 and an undecodable one CM_ERROR_CODE_FAIL, each with a null view.
void cmc_decode_ls_view_result_cb(int32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len) {
  if (pCtx == nullptr) {
    CM_LOG(CM_LOG_ERR, "bad input:pCtx:%p ", pCtx);
    return;
  }
  auto *res = static_cast<CMC_GET_LS_VIEW_RES_S *>(pCtx);
  bool refused = false;
  CM_LS_VIEW_S *view = decode_answer(ret, pRspBuf, rsp_buf_len, &refused);
  // An answer that came but is not a view the records hold is a failed request, not an empty one.
  const int32 result = refused ? CM_ERROR_CODE_FAIL : ret;
  if (res->view_cb != nullptr) {
    if (view != nullptr) {
      CM_LOG(CM_LOG_INFO, "ds_name:%s version:%lu mgt_state:%d lsNum:%d", view->dsName, view->version,
             view->mgtState, static_cast<int32>(view->lsNum));
      log_ls_entries(view);
    }
    cmc_call_unlocked(__func__, __LINE__, [&] { res->view_cb(res->ctx, result, view); });
  }
  (void)CM_freeLSView(view);
  cmc_get_ls_view_free(res);
}
