// The CM messaging core: sends and forwards, responses, agent replies and in-process messages, the
// receive path with its three receive queues and check functions, the ten message managers with their
// dispatch table and flow control, the scheduling threads, inner-message merges and the delay monitor.
//
// A received message has one owner at a time (transport callback, receive queue, receive stage,
// manager queue, scheduling thread); the stage that gives up frees the message and its schedule record.
// Check functions and handlers run under the big lock, except the handler of command 54. Results are
// 0, -1, -100, -101 or the transport's codes, as each function says; refusals are a log line.
#pragma once

#include "adapter/cm_adapter.h"
#include "common/cm_queue.h"
#include "common/cm_setup.h"
#include "common/cm_timer.h"
#include "common/cm_types.h"
#include "msg/cm_msg_head.h"
#include "tvax_atomic.h"
#include "tvax_sync.h"
#include "tvax_thread.h"

// ---- Sends (forwarding, fills, completion, delay monitor) ----

typedef void (*cm_msg_send_call_back)(s32 result, void *ctx);

// A caller's send.
typedef struct tagcm_msg_send_param_s {
  char *pMsg_buf;  // payload; may be null when buf_len is 0
  u32 buf_len;
  u32 cmd_type;
  u32 src_ls_id;  // relayed sends only
  u32 dst_ls_id;
  u32 dst_mid;    // 392 CM server, 395 CM client
  u64 send_time;
  u64 sessionId;  // relayed sends only
  u8 dst_sub_mid;
  u8 isBackEndMsg;
  u8 reserve[6];
  u32 isForwardMsg;  // 1: a relayed send carrying src_ls_id and sessionId
  char dstIp[256];
  void *pCtx;
  cm_msg_send_call_back pCb;
} cm_msg_send_param_s;

typedef struct tagcm_route_s {
  u32 forward_ls_id;  // 0xFFFFFFFF: none
  u32 forward_times;  // 0: do not forward
} cm_route_s;

typedef cm_route_s (*cm_get_route_func)(u32 ls_id);
typedef bool (*cm_forward_check_func)(u32 ls_id, u8 sub_mid);

typedef struct tagCM_ROUTE_GET_S {
  cm_get_route_func func;
  cm_forward_check_func check_fn;
} CM_ROUTE_GET_S;

// The session-information callback of the messaging's first user: the four values of the pair of LSs.
typedef void (*cm_msg_get_send_info_fn)(u32 src_ls_id, u32 dst_ls_id, u64 *sessionId, u64 *sndNo, u64 *ackNo,
                                        u64 *version);

typedef struct tagcm_msg_delay_time_s {
  s32 valid;        // 1 while a report is pending
  u64 intvalTime;   // worst latency since the last report (us)
  u64 sendTime;
  u64 recvTime;
  u32 sendLsid;     // 0xFFFFFFFF when cleared
  u32 recvLsid;
  CM_TIMER_S printDelayTimer;
  tvax_spinlock_t lock;
} cm_msg_delay_time_s;

#define CM_MSG_DELAY_REPORT_US 3000000ull
#define CM_MSG_DELAY_SLOW_US 499999ull

extern CM_ROUTE_GET_S g_get_route;
extern cm_msg_delay_time_s g_cmMsgDelayMonitor;

s32 cm_msg_send(cm_msg_send_param_s *pMsg_send_param, u32 msg_type, const void *pMsgObj);
s32 cm_sendPostMsgComm(u32 srcLsId, u32 dstLsId, s32 cmdType, void *msgBuf, u32 msgLen, u32 msgType,
                       const void *msgObj, u32 dtsMid, cm_msg_sub_mid_e dstSubMid);
void cm_copy_msg_send_param(cm_msg_send_param_s *src, CM_MSG_SEND_PARAM_S *dst);
s32 cm_send_forward_msg(cm_msg_send_param_s *pMsg_send_param, u32 msg_type, const void *pMsgObj);
void cm_fill_block_common(u32 src_ls_id, void *block, CM_MSG_SEND_PARAM_S *param);
void cm_msg_send_fill_block(u32 src_ls_id, void *block, CM_MSG_SEND_PARAM_S *param);
void cm_forward_msg_fill_block(u32 src_ls_id, void *block, CM_MSG_SEND_PARAM_S *param);
void cmc_set_forward_lsid(u32 ls_id);
u32 cmc_get_forward_lsid(void);
// The forward switch (off at start; nothing in the library turns it on but this call).
void cmc_set_forward_switch(bool on);
cm_route_s cmc_route_get(u32 ls_id);
bool cm_check_can_forward(u32 ls_id, u8 sub_mid);
void cm_set_forward_param(CM_MSG_SEND_PARAM_S *sendParam, u32 forward_ls_id);
void cm_reg_get_route_func(cm_get_route_func func, cm_forward_check_func check_fn);
s32 cm_msg_send_cb(s32 siResult, tvuc_msg_param_s *pstMsgParam, void *pstContext);
void cm_updateMsgDelayMonitor(tvuc_msg_param_s *pstMsgParam, u64 intval, u64 sendTime, u64 recvTime);
void cm_printMsgDelayMonitor(void *data);
void cm_clearMsgDelayMonitor(void);

// The messaging's process state that its set-up fills: the session-information callback and the
// message object of the agent-side endpoint.
void cm_msg_set_send_info_fn(cm_msg_get_send_info_fn fn);
cm_msg_get_send_info_fn cm_msg_get_send_info(void);
void cm_msg_set_uvo_msg_obj(void *pMsgObj);
void *cm_msg_get_uvo_msg_obj(void);

// ---- Managers, dispatch table ----

typedef enum tag_cm_msg_mgr_enum {
  CM_MSG_HB = 0,
  CM_MSG_CTRL = 1,
  CM_MSG_ASYNC = 2,
  CM_MSG_ZK_ELECT = 3,
  CM_MSG_SERVER = 4,
  CM_MSG_CONNECT = 5,
  CM_MSG_REQ = 6,
  CM_MSG_INNER = 7,
  CM_MSG_PUB = 8,
  CM_MSG_NS = 9,
  CM_MSG_BUTT = 10,
} cm_msg_mgr_enum;

typedef enum tag_cm_msg_drop_type_enum {
  CM_MSG_DROP_OLD = 0,
  CM_MSG_DROP_NEW = 1,
  CM_MSG_DROP_BUTT = 2,
} cm_msg_drop_type_enum;

typedef struct tagcm_flow_ctrl_param_s {
  u32 use_flow_ctrl;
  cm_msg_drop_type_enum drop_type;
  u32 burst_cmd;
  u32 burst_lsid_cmd;
} cm_flow_ctrl_param_s;

typedef struct tagcm_flow_ctrl_cmd_record_s {
  tvax_atomic64_t num_total;
  tvax_atomic64_t num_drop;
  tvax_atomic64_t num_burst;
  tvax_atomic64_t num_burst_max;
} cm_flow_ctrl_cmd_record_s;

#define CM_FLOW_CTRL_BUCKETS 128

typedef struct tagcm_msg_flow_ctrl_s {
  list_head list_msg[CM_FLOW_CTRL_BUCKETS];
  cm_flow_ctrl_param_s param;
  cm_flow_ctrl_cmd_record_s mgr_record;
} cm_msg_flow_ctrl_s;

typedef struct tagCM_MSG_COMM_CTX_S {
  tvuc_eid_t srcEid;
  tvuc_request_id requestId;
  u16 srcNodeId;
} CM_MSG_COMM_CTX_S;

typedef struct tagCM_MSG_HANDLE_CTX_S {
  u32 srcLsid;
  u32 dstLsid;
  u64 sessionId;
  CM_MSG_COMM_CTX_S commCtx;
} CM_MSG_HANDLE_CTX_S;

typedef void (*cm_msg_handle_fn)(char *buf, u32 len, CM_MSG_HANDLE_CTX_S *ctx);
typedef s32 (*cm_msg_check_fn)(u32 src_ls_id, u32 dst_ls_id, u64 session_id, u64 snd_no, u64 op_code,
                               u64 send_time, tvuc_eid_t srcEid, u8 isBackEndMsg);

typedef struct tagcm_msg_sch_s {
  u32 isThreadMsg;
  u32 src_lsid;
  u64 cmd_type;
  list_head list_wait;
  list_head list_flow;
  cm_msg_handle_fn handlefn;
  void *pMsg;
  tvuc_request_id request_id;
  u64 recvMsgTime;
  u32 add_flow;
  cm_msg_channel_enum channel_type;
} cm_msg_sch_s;

// Takes ownership of the record: queues it or releases it.
typedef void (*cm_flow_ctrl_fn)(void *flow_param, cm_msg_sch_s *record);

typedef struct tagcm_msg_schedule_mgr_s {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  list_head wait_list;
  volatile u32 msg_count;
  u32 reserve;
  cm_msg_check_fn checkFn;
  volatile u64 sched_time;  // ms
  volatile u64 add_time;    // ms
  const char *name;
  cm_msg_flow_ctrl_s flow;
} cm_msg_schedule_mgr_s;

typedef struct tagcm_msg_handle_global_s {
  u32 startFlag;
  cm_msg_schedule_mgr_s msg_mgr[CM_MSG_BUTT];
} cm_msg_handle_global_s;

typedef struct tagcm_msg_dispatch_s {
  u32 cmd_type;
  cm_msg_mgr_enum mgr_type;
  const char *cmd_name;
  cm_msg_handle_fn handle_fn;
  void *flow_param;
  cm_flow_ctrl_fn flow_fn;
  cm_flow_ctrl_cmd_record_s flow_record;
  cm_msg_check_fn checkFn;
} cm_msg_dispatch_s;

typedef struct tagcm_client_msg_reg_info_s {
  u32 cmd_type;
  const char *type_name;
  cm_msg_handle_fn handle_func;
  cm_msg_mgr_enum mgrType;
  cm_flow_ctrl_param_s param;
  cm_flow_ctrl_fn flow_fn;
  cm_msg_check_fn checkFn;
} cm_msg_reg_info_s;

#define CM_CMD_TYPE_MAX_ROWS 500u

extern cm_msg_handle_global_s g_cm_msg_handle_mgr;
extern cm_msg_dispatch_s g_cm_msg_dispatch_tbl[CM_CMD_TYPE_MAX_ROWS];

s32 cm_msg_mgr_global_init(void);
void cm_msg_mgr_global_fini(void);
s32 cm_msg_mgr_init(u32 type);
void cm_msg_mgr_fini(u32 type);
cm_msg_schedule_mgr_s *get_cm_msg_mgr(u32 type);
// The manager's name (its scheduling thread's name); null for a type of 10 or more.
const char *cm_msg_mgr_name(u32 type);
s32 cm_msg_reg_handle_tbl(cm_msg_cmd_type_e cmd_type, const char *type_name, cm_msg_handle_fn handle_func,
                          cm_msg_mgr_enum mgrType, void *flow_param, cm_flow_ctrl_fn flow_fn, cm_msg_check_fn check_fn);
s32 cm_regMsgHandleFn(cm_msg_reg_info_s *regInfoTable, u32 num);
cm_msg_dispatch_s *cm_msg_get_dispatch_entry(u64 cmd_type);
cm_msg_schedule_mgr_s *CmGetMgrByMsgType(u64 msgType);
cm_flow_ctrl_cmd_record_s *CmGetFlowRecordByMsgType(u64 msgType);
s32 cm_get_msg_check_fn_by_cmdtype(u64 cmd_type, cm_msg_check_fn *check_fn);
s32 cm_dispatch_normal_msg(cm_msg_sch_s *record);
s32 cm_msg_add_to_queue(cm_msg_sch_s *record);
cm_msg_sch_s *get_cm_msg_sch(u32 type);
void clear_sched_time(u32 type);
list_head *get_first_node_in_list(list_head *list);
s32 communicate_thread_mutex_lock(pthread_mutex_t *mutex);
s32 communicate_thread_mutex_ulock(pthread_mutex_t *mutex);
s32 cm_msg_check_hang(void);
void cm_print_msg_sch_num(void);
s32 cm_msg_mgr_reg_pruv(cm_msg_handle_fn handle_func);
void cm_msg_mgr_handle_pruv(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *pCtx);
void cm_handle_version_dismatch(char *pBuf, u32 buf_len, CM_MSG_HANDLE_CTX_S *msgCtx);
// Releases a record and its message: in-process by its block's pool, network by the transport.
void cm_msg_release_sch(cm_msg_sch_s *record);

// ---- Flow control ----

void cm_flow_ctrl_add(void *flow_param, cm_msg_sch_s *msg_sch);
s32 cm_flow_ctrl_proc(cm_msg_schedule_mgr_s *msg_mgr, u32 src_lsid, u64 cmd_type);
u32 cm_flow_ctrl_get_num(list_head *list, u32 ls_id, u64 cmd_type);
s32 cm_flow_ctrl_drop_old(cm_msg_schedule_mgr_s *msg_mgr, u32 src_lsid, u64 cmd_type);
void cm_flow_ctrl_rec_burst(cm_msg_schedule_mgr_s *msg_mgr, cm_flow_ctrl_cmd_record_s *flow_record);
void cm_flow_ctrl_add_list(cm_msg_schedule_mgr_s *msg_mgr, cm_msg_sch_s *msg_sch, u32 index);
void cm_flow_ctrl_free_msg(cm_msg_sch_s *pMsg_sch);
void cm_flow_ctrl_del(cm_msg_schedule_mgr_s *msg_mgr, cm_msg_sch_s *msg_sch);
void cm_flow_ctrl_set_param(u32 cmd_type, u32 use, cm_msg_drop_type_enum drop, u32 burst_cmd, u32 burst_lsid);
s32 cm_flow_ctrl_init(cm_msg_flow_ctrl_s *flow, cm_flow_ctrl_param_s *param);
void cm_flow_ctrl_show(void);

// ---- Inner messages (merge functions beside the managers) ----

typedef struct tagCM_INNER_MSG_INFO_S {
  cm_msg_cmd_type_e msgType;
  const char *msgName;
  cm_msg_handle_fn handleFunc;
  cm_flow_ctrl_fn flowCtrlFunc;
  cm_msg_mgr_enum mgrType;
} CM_INNER_MSG_INFO_S;

typedef enum tagCM_RECORD_MSG_TYPE_E {
  CM_RECORD_MSG_TYPE_ADD = 0,
  CM_RECORD_MSG_TYPE_DISCARD = 1,
} CM_RECORD_MSG_TYPE_E;

s32 cm_regInnerMsg(CM_INNER_MSG_INFO_S *array, u32 num);
void cm_mergeDuplicateMsg(void *flowParam, cm_msg_sch_s *msgSch);
void cm_mergeZkEvent(void *flowParam, cm_msg_sch_s *msgSch);
void cm_recordMsg(u64 msgType, s32 recordType);

// ---- Responses, agent replies, in-process messages ----

typedef struct tagcm_msg_rsp_cb_s {
  void *pCtx;
  cm_msg_send_call_back pCb;
} cm_msg_rsp_cb_s;

typedef struct tagCM_SEND_STAT_S {
  u64 start;
  u64 end;
  u64 interval;
  u64 consumTime;
  u64 count;
} CM_SEND_STAT_S;

#define CM_SEND_STAT_SLOW_US 100000ull
#define CM_SEND_STAT_AVG_COUNT 100000ull

extern CM_SEND_STAT_S g_send_stat;

cm_msg_send_param_s cm_fill_msg_send_param(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len);
s32 cm_forward_rsp(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *pSendCb,
                   const void *pMsgObj);
s32 cm_msg_send_rsp(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *pSendCb,
                    const void *pMsgObj);
s32 cm_msg_send_rsp_with_ctx(CM_MSG_HANDLE_CTX_S *pCtx, u32 cmd_type, char *buf, u32 buf_len,
                             cm_msg_rsp_cb_s *pSendCb, const void *pMsgObj);
s32 cm_msg_send_rsp_with_stat(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *pSendCb,
                              const void *pMsgObj, const char *func, u32 line);
s32 cm_msg_send_rsp_with_stat_with_ctx(CM_MSG_HANDLE_CTX_S *pCtx, u32 cmd_type, char *buf, u32 buf_len,
                                       cm_msg_rsp_cb_s *pSendCb, const void *pMsgObj, const char *func, u32 line);
s32 cm_send_rsp_msg_withlock(tvuc_eid_t dst_eid, u32 cmd_type, char *buf, u32 buf_len, cm_msg_rsp_cb_s *pSendCb,
                             const void *pMsgObj);
void cm_msg_send_rsp_fill_block(u32 src_ls_id, void *pMsgBlock, CM_MSG_SEND_PARAM_S *pSendParam);
s32 cm_msg_send_to_uvo(tvuc_eid_t dst_eid, tvuc_request_id request_id, char *buf, u32 buf_len);
s32 cm_msg_send_to_uvo_cb(s32 siResult, tvuc_msg_param_s *pstMsgParam, void *pstContext);
u32 get_poolId_by_cmdType(u32 cmd_type);
void *alloc_msg_block(u32 cmd_type, u32 msg_len);
void free_msg_block(void *msg_block, u32 cmd_type);
void cm_inner_msg_malloc_sch(void **msg_sch);
s32 cm_msg_send_to_thread(u32 cmd_type, char *buf, u32 buf_len);

// ---- Receiving ----

typedef enum tagCM_MSG_Q_TYPE_E {
  CM_MSG_Q_TYPE_NORMAL = 0,
  CM_MSG_Q_TYPE_HB = 1,
  CM_MSG_Q_TYPE_PTVIEW = 2,
  CM_MSG_Q_TYPE_BUTT = 3,
} CM_MSG_Q_TYPE_E;

extern CM_BLOCKING_QUEUE_S g_cm_blocking_queue[CM_MSG_Q_TYPE_BUTT];

// The receive callbacks the set-up registers: of every CM endpoint, of the agent-side endpoint, and the
// response callback of both.
s32 cm_req_msg_recv_callback(void *pMsg, void *pData, void *pDstContext);
s32 cm_msg_uvo_msg_handle(void *pMsg, void *pData, void *pDstContext);
s32 cm_msg_handle_rsp_callback(int siResult, void *pMsg, void *pContext);
s32 CmMsgScheduleAddMsg(void *pMsg);
CM_MSG_Q_TYPE_E CmDeliverMsgToQueue(u64 msgType);
s32 cm_msg_q_init(void);
// Stops the three receive queues (each hands what it holds to cm_free_recv_msg).
void cm_msg_q_fini(void);
s32 cm_deal_recv_msg(void *pMsg, void *ctx);
void cm_free_recv_msg(void *pMsg, void *ctx);
s32 cm_msg_handle_check(TvucMsg *pMsg);
s32 cm_msgCommGetIdInfoByMsg(void *pMsg, u32 msgChannel, CM_COMM_ID_INFO_S *idInfo);
void cm_msg_malloc_sch(void **msg_sch);
s32 cm_msg_inner_handle_uvo_msg(void *pMsg, void *pData);

// ---- Scheduling ----

typedef struct tagcm_msg_dispatch_global_s {
  tvax_pthread_t msg_schedule_tid[CM_MSG_BUTT];
  u32 startFlag;
} cm_msg_dispatch_global_s;

extern cm_msg_dispatch_global_s g_cm_msg_dispatch_mgr;
extern cm_msg_sch_s g_cm_hang_msg;

s32 cm_msg_schedule_init(bool isOnlyReqThread);
// Signals every scheduling thread, joins them, stops the receive queues and destroys the EID-object
// table: once it returns no thread of the scheduler touches a manager.
void cm_msg_schedule_finit(void);
s32 cm_msg_routine(void *arg);
// 1 when the record is to be handled; a command 320 that waited more than 6 s is released here (0).
s32 cm_msgSchIsValid(cm_msg_sch_s *pMsg_sch);
void cm_print_msg_sched_delay(u64 type, u64 lastTime, const char *func);
void cm_schedule_cpy_cur_msg(cm_msg_sch_s *pMsg_sch);
s32 CmMsgRoutineGetMsgBlock(cm_msg_sch_s *pMsg_sch, cm_msg_block_s **pMsg_block, CM_COMM_ID_INFO_S *idInfo);
s32 cm_msg_is_compatible(cm_msg_sch_s *pMsg_sch);
s32 CmMsgRoutineCheckMsg(cm_msg_sch_s *pMsg_sch, cm_msg_block_s *pMsg_block, CM_COMM_ID_INFO_S *idInfo);
void CmMsgRoutinePopulateHandleCtx(const cm_msg_sch_s *sch, const cm_msg_block_s *block,
                                   const CM_COMM_ID_INFO_S *idInfo, CM_MSG_HANDLE_CTX_S *msgHandleCtx);
bool cm_msg_need_handle_in_lock(u64 opCode);
void CmMsgRoutineDoMsgHandleFn(cm_msg_sch_s *sch, cm_msg_block_s *block, CM_MSG_HANDLE_CTX_S *ctx);
void cm_print_schedule_log(cm_msg_head_s *head, u64 startTimeUs, u64 endTimeUs);
void cm_msg_free_sch_resource(cm_msg_sch_s *pMsg_sch);

// ---- Set-up of the messaging layer and endpoint registration ----

// User types (bit numbers of the layer's user flag); 1, the CM client, and 2, the name-service client,
// are common/cm_setup.h's CM_MSG_USER_TYPE_CMC and CM_MSG_USER_TYPE_NS.
typedef enum tagcm_msg_user_type_e {
  CM_MSG_USER_TYPE_CMS = 0,
  CM_MSG_USER_TYPE_CMC_OM = 3,
  CM_MSG_USER_TYPE_AGENT = 4,
  CM_MSG_USER_TYPE_WORKER = 5,
  CM_MSG_USER_TYPE_BUTT = 6,
} cm_msg_user_type_e;

typedef void (*cm_msg_get_valid_eid_obj_fn)(void **ppEidObj);

typedef struct tagcm_msg_communicate_global_s {
  u32 startFlag;  // 1 once set up
  u16 mid;
  u16 pad;
  u32 ls_id;
  volatile u32 user_flag;  // one bit per registered user type
  void *pMsgObj;           // the agent-side endpoint's message object
  void *pCommMgr_uvo;
  void *pCommMgr_cm;
  cm_msg_get_send_info_fn get_send_info_fn;
  cm_msg_get_valid_eid_obj_fn get_eid_obj_fn;
} cm_msg_communicate_global_s;

extern cm_msg_communicate_global_s g_cm_msg_communicate_mgr;

// Registers a user; the first sets the layer up (managers, request adapter, scheduler, transport) and
// undoes the steps done when one fails. Set-up and teardown are serialised; a layer taken down by its
// last user can be set up again. 0 or the failing step's code (the user's bit stays set).
s32 cm_msg_communicate_init(u32 lsId, u32 mid, cm_msg_get_send_info_fn get_send_info_fn,
                            cm_msg_get_valid_eid_obj_fn get_eid_obj_fn, u32 user_type, s32 isOnlyReqThread);
// Unregisters a user; the last takes the layer down, joining its threads. 0.
s32 cm_msg_communicate_finit(u32 user_type);
s32 cm_msg_net_adpater_init(u32 lsId, u32 user_type);
void cm_msg_net_adpater_finit(void);
// A CM endpoint with the CM receive callbacks; reg_type 0 or 1. The transport's result.
s32 cm_msg_regedit_eid_cm(u32 ls_id, u32 mid, u32 sub_mid, u32 reg_type, char *ip, char *be_addr,
                          char *manager_ip, void **ppMsgObj);
// The agent-side endpoint; *ppMsgObj becomes the layer's agent message object whatever the result.
s32 cm_msg_regedit_eid_uvo(u32 ls_id, u32 mid, u32 sub_mid, u32 reg_type, char *ip, void **ppMsgObj);
