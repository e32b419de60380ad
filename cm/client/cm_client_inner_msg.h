// The client's inner messages: work it posts to its own message managers (one thread each), the
// payload records of the posted types and the result-callback relay. The records never leave the
// process, but each pool slot is 72 header bytes plus exactly the record, so their sizes are fixed.
#pragma once

#include "cm_client_types.h"
#include "cm_command_runner.h"
#include "msg/cm_communicate.h"

// LS event (64).
typedef struct cmc_instance_event_s {
  u32 ls_id;
  u32 event_type;  // CM_EVENT_TYPE_E
  char cm_path[256];
} cmc_instance_event_s;
static_assert(sizeof(cmc_instance_event_s) == 264, "LS event payload");

// Role change (65 rise, 66 drop).
typedef struct tagCM_CLIENT_ROLE_CHANGE_S {
  char ds_name[128];
  u32 ls_id;
  u64 version;
  char cm_path[256];
} CM_CLIENT_ROLE_CHANGE_S;
static_assert(sizeof(CM_CLIENT_ROLE_CHANGE_S) == 400, "role change payload");

// Result callback (69).
typedef struct tagCM_RESULT_CB_S {
  CM_RESULT_CALLBACK resultCb;
  void *resultCtx;
  int32 result;
} CM_RESULT_CB_S;
static_assert(sizeof(CM_RESULT_CB_S) == 24, "result callback payload");

// State report triggered by a heartbeat answer (70).
typedef struct cmc_report_ls_state_hb_s {
  char masterIp[256];
  char dsName[32];
  u32 clientLsId;
  u32 serverLsId;
  u64 masterVersion;
  char md_name[128];
  char cluster_name[128];
} cmc_report_ls_state_hb_s;
static_assert(sizeof(cmc_report_ls_state_hb_s) == 560, "heartbeat-triggered report payload");

// Command result (73).
static_assert(sizeof(CMC_COMMAND_RESULT_S) == 396, "command result payload");

// Registers the inner-message rows with the managers: 0, or the first failing row's code.
int32 cm_regClientInnerMsg(void);
// The rows, in registration order.
const CM_INNER_MSG_INFO_S *cm_client_inner_msg_rows(u32 *num);

// Posts a user's asynchronous result to the CONNECT manager's thread, where it is called without the
// big lock. A post the layer refuses is logged; the callback then never runs.
void cmc_sendResultCbToInnerThread(CM_RESULT_CALLBACK resultCb, void *resultCtx, int32 result);
// Handler of 69 (big lock held on entry and on return).
void cmc_notifyResultCallbackToClient(char *pBuf, u32 bufLen, CM_MSG_HANDLE_CTX_S *msgCtx);
