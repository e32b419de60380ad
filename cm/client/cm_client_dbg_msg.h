// The debug messages with which the CM servers inspect and steer a client process: heartbeat, rise and
// drop switches of a local service, reports, subscriptions, opening and closing clients (one-way, on
// the CTRL manager), and the LS-view query (232, on the REQ manager) answered with the raw view.
//
// Every handler is entered under the big lock and releases it only around a client API call. A
// payload shorter than its record is dropped with a log line; fixed text fields are read as at most
// their size.
#pragma once

#include <stddef.h>

#include "cm_client_types.h"
#include "msg/cm_communicate.h"
#include "msg/cmc_report_codec.h"

#pragma pack(push, 1)
typedef struct cm_dbg_set_drop_rise_state_s {
  u32 ls_id;
  u32 state;
} cm_dbg_set_drop_rise_state_t;

typedef struct cm_dbg_subscribe_s {
  u32 ls_id;
  char lsview[128];
} cm_dbg_subscribe_t;

typedef struct tagCM_DBG_CLIENT_ADDR_S {
  u32 lsId;
  u32 is_simple;
  char dsName[128];
} CM_DBG_CLIENT_ADDR_S;

typedef struct tagCM_DBG_CLIENT_INFO_S {
  CM_DBG_CLIENT_ADDR_S addr;
  char host[64];
} CM_DBG_CLIENT_INFO_S;

typedef struct cm_dbg_get_lsview_s {
  u32 ls_id;
  char type[256];
} cm_dbg_get_lsview_t;
#pragma pack(pop)

static_assert(sizeof(cm_dbg_set_drop_rise_state_t) == 8, "rise/drop switch payload");
static_assert(sizeof(cm_dbg_subscribe_t) == 132, "debug subscribe payload");
static_assert(sizeof(CM_DBG_CLIENT_INFO_S) == 200, "debug open/close payload");
static_assert(sizeof(cm_dbg_get_lsview_t) == 260, "debug LS-view request");
static_assert(sizeof(CM_KV_S) == 292, "a key and value as they travel");
static_assert(offsetof(cmc_report_kv_state_t, ls_kv) == 404, "the LS report's pairs follow 404 bytes");

// The LS-view query's context (size-class memory) and its answer head.
typedef struct cm_dbg_get_lsview_cb_s {
  cm_dbg_get_lsview_t get_lsview_tmp;
  u64 req_id;
  tvuc_eid_t src_eid;
  u32 my_ls_id;
} cm_dbg_get_lsview_cb_t;

typedef struct cm_dbg_get_lsview_ack_s {
  int32 ret;  // 0 with a view, -1 without
  u32 buf_len;
  char buf[];
} cm_dbg_get_lsview_ack_t;

#define CM_DBG_LSVIEW_RECORD_LEN 408u  // CM_LS_VIEW_S as it lies in memory, its pointer included
#define CM_DBG_LS_RECORD_LEN 4712u     // one CM_LS_S
#define CM_DBG_REPORT_DS_KV_OFFSET 404u

void cm_client_dbg_restart_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_mutil_report_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_dbgOpenClient(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_dbgCloseClient(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_start_hb_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_stop_hb_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_report_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_set_rise_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_set_drop_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_subscribe_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_unsubscribe_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_report_ds_state_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);

// The debug subscription's view callback: logs the view's alias (a call without a view is logged).
void cm_view_callback_temp(void *ctx, CM_LS_VIEW_S *lsView);

// 232: the view of the request's name, asked for through the client API and answered with
// {ret, buf_len, view record, LS records}; a request shorter than its record is not answered.
void cm_client_dbg_get_lsview_fn(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
void cm_client_dbg_get_lsview_cb(void *ctx, CM_LS_VIEW_S *lsView);

// Tests put a stand-in for the adapter response here; null restores msg_adapter_send_rsp.
typedef s32 (*cmc_dbg_send_rsp_fn)(u64 req_id, tvuc_eid_t src_eid, char *buf, u32 buf_len, const void *msg_obj);
void cmc_set_dbg_send_rsp(cmc_dbg_send_rsp_fn fn);
