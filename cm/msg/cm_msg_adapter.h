// The request adapter: requests with answers over the one-way CM messages.
//
// A request travels behind a raw 16-byte prefix (request id, command, length) as a message of its own
// command (201 to 398); its answer comes back as command 199 carrying ADAPTER_RESPONSE_MSG. Outstanding
// requests sit in a table keyed by (destination LS id, request id) and on a time-out list in creation
// order; a 100 ms CM timer times them out and resends those that ask for it. An accepted asynchronous
// request calls back exactly once, with the answer (0) or CM_ERROR_CODE_TIMEOUT, unless the adapter is
// stopped first. Stopping wakes each waiting synchronous sender with CM_ERROR_CODE_TIMEOUT.
#pragma once

#include "cm_communicate.h"
#include "common/cm_hash.h"
#include "common/cm_timer.h"
#include "tvax.h"

#ifndef CM_ERR_MALLOC_FAIL
#define CM_ERR_MALLOC_FAIL CM_ERR_NO_MEMORY
#endif
#ifndef CM_ERR_UNABLE_WORKING
#define CM_ERR_UNABLE_WORKING CM_ERR_NOT_STARTED
#endif

#define CM_ADAPTER_DEFAULT_TIMEOUT_US 6000000u
#define CM_ADAPTER_HASH_BUCKETS 512u
#define CM_ADAPTER_CHECK_INTERVAL_US 100000u
#define CM_ADAPTER_SWEEP_BUDGET_US 90000u

// The wire prefix of a request, host byte order.
typedef struct __attribute__((packed)) adapter_request_msg_s {
  u64 req_id;
  u32 ma_cmd_type;
  u32 buf_len;
  char buf[];
} adapter_request_msg_t;
static_assert(sizeof(adapter_request_msg_t) == 16, "the request prefix is 16 bytes on the wire");

typedef void (*msg_adapter_req_cb)(s32 ret, void *pCtx, const void *rsp_buf, u32 rsp_len);
typedef void (*msg_adapter_handle_rsp_fn)(void *pCtx, void *rsp_buf, u32 rsp_len);

typedef struct tagmsg_adapter_send_req_s {
  char *pMsg_buf;  // copied during the call
  u32 buf_len;
  u32 ma_cmd_type;  // 201 to 398
  u32 src_ls_id;
  u32 dst_ls_id;
  u32 dst_mid;
  u8 dst_sub_mid;
  u8 reserve[3];
  u32 time_out;  // us; 0: 6 s
  char dstIp[256];  // used only when not empty
  void *pCtx;
  msg_adapter_req_cb pCb;
} msg_adapter_send_req_s;

typedef struct tagcm_msg_retry_param_s {
  msg_adapter_send_req_s send_req;  // pMsg_buf points at data while resending is on
  u64 req_id;
  const void *pMsgObj;
  u32 need_retry;
  bool need_forward;
  char *data;  // the record's own copy of the request (CM LV memory)
} cm_msg_retry_param_s;

typedef struct tagadapter_hash_data_s {
  tvax_hash_data_s hash;  // uiKey1 dst_ls_id, ullKey2 req_id
  u64 req_id;
  u64 time;  // creation, us
  u32 time_out;
  bool is_sync;
  bool linked;  // in the table and on the time-out list
  list_head time_out_node;
  bool is_find;  // claimed by an answer
  u32 reserve;
  s32 rsp_ret;
  u32 rsp_buf_len;
  void *pRsp_buf;
  tvax_sem_t sem;
  void *pCtx;
  msg_adapter_req_cb pCb;
  cm_msg_retry_param_s retry_param;
} adapter_hash_data_s;
// The record comes from pool CM_MPOOL_adapter_hash_data_s, whose blocks are 488 bytes.
static_assert(sizeof(adapter_hash_data_s) <= 488, "an outstanding request fits its pool's block");

typedef struct tagcm_msg_adapter_global_s {
  u64 req_id;  // the last id handed out
  cm_hash_s req_hash;
  list_head time_out_list;
  tvax_spinlock_t hash_list_lock;  // the table and the list together
  CM_TIMER_S check_time;
  u32 start_flag;  // written under the spinlock by the start and the stop; read atomically outside it
} cm_msg_adapter_global_s;

extern cm_msg_adapter_global_s g_msg_adapter_global_mgr;

s32 cm_msg_adapter_init(void);
// Stops under the big lock (not to be held by the caller), so that no sweep runs meanwhile: once it
// returns, no time-out callback runs but one that let the big lock go itself.
void cm_msg_adapter_finit(void);
s32 msg_adapter_send_req(msg_adapter_send_req_s *pReq_param, bool is_sync, uint64_t *req_id,
                         msg_adapter_handle_rsp_fn sync_handle, const void *pMsgObj, bool need_retry,
                         bool need_forward);
s32 msg_adapter_send_rsp(u64 req_id, tvuc_eid_t src_eid, char *buf, u32 buf_len, const void *pMsgObj,
                         bool need_forward, const char *v_pFunction, uint32_t v_uiLine);
s32 msg_adapter_send_rsp_with_ctx(CM_MSG_HANDLE_CTX_S *pCtx, char *buf, u32 buf_len, const void *pMsgObj,
                                  const char *v_pFunction, uint32_t v_uiLine);
void msg_adapter_handle_rsp(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *pCtx);
adapter_hash_data_s *msg_adapter_find_hash_node(u64 req_id, u32 ls_id);
void adapter_hash_list_remove(u64 req_id, u32 ls_id);
void adapter_free_hash_data(adapter_hash_data_s *data);

// The next request id: the nanosecond clock, or one more than the last id when the clock has not
// moved past it, so that ids never repeat in the process.
u64 adapter_get_req_id(void);
// The timer's handler (the sweep under the big lock).
void adapter_check_time_out(void *arg);
