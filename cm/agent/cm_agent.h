// The CM agent: beside the service-node monitor, it keeps one record and one state machine per
// monitored service process (by LS id), asks the process for its CM sessions and reports the process's
// fault, stop or restart to every CM server of its clusters, resending a fault or restart report once a
// second, five times at most, until the servers acknowledge it.
//
// A host process enters once through CMA_initAgent; from then on the agent is driven by the monitor's
// callbacks and messages, its state machine (cm_agent_fsm.h), the CM acknowledgement 39 and its resend
// thread "cmckfault". Every record and table is read and changed under the big lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/cm_hash.h"
#include "common/cm_types.h"
#include "fsm/cm_fsm.h"
#include "msg/cm_communicate.h"
#include "msg/cm_msg_zul_agent_codec.h"
#include "olm.h"
#include "tvax_sync.h"

#define CMA_MODULE_ID 392u
#define CMA_HT_KEY2 0x1001ull
#define CMA_HT_BUCKETS 64u
#define CMA_LOCAL_IP_LEN 128u
#define CMA_RESEND_INTERVAL_US 1000000u
#define CMA_RESEND_MAX 5u
#define CMA_SESSION_POLL_US 500000u
#define CMA_CB_TAKEN OLM_NOTIFY_DONE
#define CMA_CB_REFUSED OLM_NOTIFY_BAD

// One CM slot of a process: one CM client registration.
typedef struct tagCM_AGENT_CMC_MAP_INFO_S {
  u64 cmSession;  // 0: none known
  u32 cm_num;     // valid server_ip entries, 0 to 9
  u32 cms_lsid;   // the registration's CM master
  char cms_ip[CM_SERVER_IP_LEN];
  cm_server_ip_info_s server_ip[CMA_CM_SERVER_MAX];  // pad 0: CM server sub-module 0, else worker 7
  s32 needReportFault;  // 1: a fault report waits for its acknowledgement
  u32 reportTimes;      // resends made for it
  s32 fault_type;       // CM_AGENT_PROCESS_STATE_E to resend
} CM_AGENT_CMC_MAP_INFO_S;

typedef struct tagCM_AGENT_MAP_INFO_S {
  u32 lsid;
  u32 version;  // the process's incarnation
  CM_AGENT_CMC_MAP_INFO_S cmcInfo[CMA_CMC_NUM];
} CM_AGENT_MAP_INFO_S;

// A record of either table (the report-fault table's have no state machine).
typedef struct tagcm_agent_instance_ht_data_s {
  tvax_hash_data_s hash;  // keys: LS id, CMA_HT_KEY2
  void *pMsgObj;
  u64 session_id;
  u64 version;
  s32 needDelete;     // the FAULT entry deletes the process instance
  s32 is_restarting;  // a restart was reported; the FAULT entry reports nothing more
  CM_AGENT_MAP_INFO_S conInfo;
  FSM_INSTANCE_S *conInst;
} cm_agent_instance_ht_data_s;
static_assert(sizeof(cm_agent_instance_ht_data_s) == 5408, "the size of the record pool's blocks");

typedef struct tagcm_agent_global_s {
  u32 mid;
  u32 cma_ls_id;
  void *pMsgObj;
  cm_hash_s agent_instance_ht;
  tvax_mtx_t agent_instance_ht_lock;
} cm_agent_global_s;

typedef struct tagCmaInitArg {
  u32 lsid;
  char *ip;
  s32 result;  // 0; a failing row sets -1
} CmaInitArg;

typedef struct tagcm_agent_schedule_global_s {
  pthread_t hb_tid;
  volatile u32 start_flag;
  u32 reserve;
} cm_agent_schedule_global_s;

extern cm_agent_global_s g_cm_agent_global_info;
extern cm_agent_global_s g_cm_agent_report_fault_info;
extern volatile s32 g_cma_agent_init_flag;
extern bool g_cm_agent_hash_init_flag;
extern bool g_cm_agent_reprotfault_hash_init_flag;
extern cm_agent_schedule_global_s g_cm_agent_schedule_global;

// ---- Start-up (cm_agent_init.cpp) ----

// "LS id, one separator, address[:port]": 0 once started (also when already started), -1 on failure.
int32_t CMA_initAgent(const char *local_ip);
void cma_split_local_ip(char *local_ip_with_port, size_t local_ip_with_port_bufffer_size, char *local_ip,
                        size_t local_ip_buffer_size, uint32_t *rid);
int32_t cma_initCommonForAgent(uint32_t lsid, char *ip);
int32_t CmAgentInitOsax(void *arg);
int32_t CmAgentInitMem(void *arg);
int32_t CmAgentInitTimer(void *arg);
int32_t CmAgentInitFsm(void *arg);
int32_t CmAgentInitHash(void *arg);
int32_t CmAgentInitCommunicate(void *arg);
int32_t CmAgentInitRegMsgHandle(void *arg);
int32_t CmAgentInitScheduler(void *arg);
int32_t CmAgentInitSetModuleName(void *arg);
int32_t CmAgentInitFailExit(void *arg);
int32_t cma_initAgentCommunicate(char *ip);
int32_t cma_regMsgEid(void);
void cm_agent_fill_msg_head(u32 src_ls_id, u32 dst_ls_id, u64 *session_id, u64 *snd_no, u64 *ack_no, u64 *version);
void cm_agent_get_valid_eid_obj(void **ppMsgObj);

// The platform calls of the start-up rows, replaceable by a test (null restores the real ones).
typedef struct tagCMA_INIT_CALLS_S {
  s32 (*tvax_init)(void);
  s32 (*log_init)(void);
  s32 (*diag_init)(u32 id, const char *name);
  s32 (*client_diag)(void);
  s32 (*init_mem)(char watch);
  s32 (*timer_init)(u32 create_type);
  s32 (*fsm_init)(u32 module_type);
  s32 (*hash_create)(u32 buckets, cm_hash_s *table);
  s32 (*communicate_init)(char *ip);
  s32 (*reg_msg_handle)(cm_msg_reg_info_s *rows, u32 num);
  s32 (*schedule_init)(void);
} CMA_INIT_CALLS_S;
void cma_set_init_calls(const CMA_INIT_CALLS_S *calls);
const CMA_INIT_CALLS_S *cma_real_init_calls(void);
// The table creation of the calls above.
s32 cma_call_hash_create(u32 buckets, cm_hash_s *table);

// ---- Tables (cm_agent_table.cpp) ----

void *cm_agent_instance_ht_data_malloc(void);
void cm_agent_instance_ht_data_free(void *data);
int32_t cm_agent_hash_init(void);
int32_t cm_agent_report_fault_hash_init(void);
s32 cm_agent_instance_ht_insert(u32 lsid, u32 version);
s32 cm_agent_rf_instance_ht_insert(u32 lsid, u32 version);
s32 cm_agent_alloc_new_instance(u32 lsid, u32 version);
s32 cm_agent_rf_alloc_new_instance(u32 lsid, u32 version);
cm_agent_instance_ht_data_s *cm_agent_instance_ht_find(u32 lsid);
cm_agent_instance_ht_data_s *cm_agent_rf_instance_ht_find(u32 lsid);
void cm_agent_instance_ht_remove(u32 lsid);
void cm_agent_rf_instance_ht_remove(u32 lsid);
s32 cm_agent_instance_ht_foreach(tvax_hash_for_each_func fn);
s32 cm_agent_rf_instance_ht_foreach(tvax_hash_for_each_func fn);
// 1 when no slot has a pending fault report.
int32_t cm_agent_jude_instance_can_delete(cm_agent_instance_ht_data_s *inst);
void cm_agent_instance_lock(void);
void cm_agent_instance_unlock(void);

// ---- Resend thread (cm_agent_resend.cpp) ----

s32 cm_agent_schedule_init(void);
void *cm_agent_check_report_fault(void *arg);
void cm_agent_send_all_fault(void);
s32 cm_agent_instance_send_fault_req(void *pHt_data);

// ---- Monitor input (cm_agent_olm.cpp) ----

int cma_olm_notifier_normal_cb(olm_notifier_block *nb, int32_t event, void *data);
int cma_olm_notifier_fault_cb(olm_notifier_block *nb, int32_t event, void *data);
int cma_olm_notifier_unregister_cb(olm_notifier_block *nb, int32_t event, void *data);
int cma_olm_notifier_stop_cb(olm_notifier_block *nb, int32_t event, void *data);
int cma_olm_notifier_restart_cb(olm_notifier_block *nb, int32_t event, void *data);
cm_agent_instance_ht_data_s *cma_olm_get_agent_inst(const proc_event_report_t *data, bool *fresh);
s32 cma_olm_send_session_event(const proc_event_report_t *data);
s32 cma_olm_abnormal_state_report_check(cm_agent_instance_ht_data_s *inst, const proc_event_report_t *data);
void cma_olm_server_message_handler(uint32_t lsid, void *msg, int32_t len);
void cma_olm_server_msg_handle(u32 lsid, const cma_get_session_ack_t *ack);
void cma_olm_server_past_msg_handle(u32 lsid, const cma_get_session_ack_past_t *ack);
void cma_olm_server_fill_agent_inst(cm_agent_instance_ht_data_s *inst, const cma_get_session_ack_t *ack);
void cma_olm_server_fill_agent_inst_past(cm_agent_instance_ht_data_s *inst, const cma_get_session_ack_past_t *ack);

// ---- Reports and acknowledgements (cm_agent_report.cpp) ----

cm_agent_instance_ht_data_s *cma_get_clone_rf_inst(cm_agent_instance_ht_data_s *src, u32 fault_type);
void CM_reportProcessFaultInfo(cm_agent_instance_ht_data_s *inst, s32 fault_reason);
void cma_fill_send_fault_param(cm_msg_send_param_s *param, u32 dst_ls_id, const char *dst_ip, u8 server_type);
void CM_copyProcessFaultInfo(cm_agent_instance_ht_data_s *dst, const cm_agent_instance_ht_data_s *src);
void CM_agentGetCmSessionReq(u32 lsid, u32 version, CM_AGENT_STATE_E state);
void cm_agent_handle_fault_ack_fn(char *buf, u32 len, CM_MSG_HANDLE_CTX_S *ctx);
void deal_report_fault_inst(const CM_AGENT_SEND_FAULT_S *ack);
void deal_cm_agent_inst(const CM_AGENT_SEND_FAULT_S *ack);
void cm_agent_set_handle_fault(cm_agent_instance_ht_data_s *inst, u64 session);
// A text of at most dst_len - 1 characters from a buffer of src_len that need not be terminated.
void cma_copy_text(char *dst, size_t dst_len, const char *src, size_t src_len);
