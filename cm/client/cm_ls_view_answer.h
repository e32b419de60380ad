// LS-view buffers (a view with room for 640 LS entries) and the decoding of get-LS-view answers into a
// view handed to the caller's callback.
#pragma once

#include "cm_client_types.h"

#define CMC_LS_VIEW_BUF_LS_NUM 640u

// The context of a plain get-LS-view request (pool CM_MPOOL_cmc_get_ls_view_res_t).
typedef struct cmc_get_ls_view_res_s {
  void *ctx;
  CM_VIEW_CALLBACK view_cb;  // may be null
} cmc_get_ls_view_res_t;

// The context of a with-result request; its callback is never null.
typedef struct tagCMC_GET_LS_VIEW_RES_S {
  void *ctx;
  CM_VIEW_RESULT_CALLBACK view_cb;
} CMC_GET_LS_VIEW_RES_S;

// A zeroed view whose lsArray has room for 640 entries, both from the LS-view memory. 0, or 1 with
// nothing allocated.
int32 cmc_get_buffer_for_ls_view(CM_LS_VIEW_S **ls_view);
void cmc_free_buffer_for_ls_view(CM_LS_VIEW_S *ls_view);
// Frees a view and its lsArray; 0 always (null too).
int32 CM_freeLSView(CM_LS_VIEW_S *lsView);

// size bytes from pool 42, zeroed; null when it is exhausted.
cmc_get_ls_view_res_t *cmc_get_ls_view_alloc(u64 size);
void cmc_get_ls_view_free(void *buf);

// The request adapter's callbacks of the two flavours, entered with the big lock held, once per
// request: ret 0 with the answer (absent when empty) or CM_ERROR_CODE_TIMEOUT without one. The
// caller's callback runs with the big lock released and gets a view only for an answer that decoded
// whole (a refused one gives the with-result callback 1); the view and the context are freed after it.
void cmc_decode_ls_view_cb(int32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len);
void cmc_decode_ls_view_result_cb(int32 ret, void *pCtx, const void *pRspBuf, u32 rsp_buf_len);
