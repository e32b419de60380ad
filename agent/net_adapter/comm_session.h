// Request sessions: every request the agent sends to a component process or the key-management
// service is owned by a session until it is answered exactly once (the answer, a send failure, the
// library's time-out or the scan's), and the alarm upload flow control of component requests.
//
// Lock order: a session list's lock, then the endpoint lock (comm_link.h), then a link's lock.
#pragma once

#include <list>
#include <mutex>

#include "net_adapter/comm_link.h"
#include "utility/nrv_req.h"
#include "utility/nrv_types.h"

#define SESSION_DEFAULT_TIME_THRESHOLD 120
#define REP_ALARM_UPLOAD_LIMIT 150

#pragma pack(push, 1)
struct request_t {
  ev_user_data_t *user_data;
  int north_socket;  // -1 for internal senders
  norvane_agent_req_hdr *north_req;
};
#pragma pack(pop)

struct tagFlowLogInfo {
  nrv_u64 flowId;
  nrv_u64 parentSeqId;
};

// (context, result, answer bytes, answer length); the bytes are valid only during the call.
typedef int (*session_resp_callback)(void *context, nrv_s32 result, const void *data, nrv_u32 len);

struct rep_comm_session {
  nrv_u32 time_threshold;
  nrv_u32 timeout;
  nrv_u32 session_Id;
  request_t req;
  link_info *lnk;
  session_resp_callback respCallBack;
  void *context;
  tagFlowLogInfo logInfo;
};

struct kms_comm_session {
  nrv_u32 time_threshold;
  nrv_u32 timeout;
  nrv_u32 session_Id;
  request_t req;
  link_info *lnk;
  tagFlowLogInfo logInfo;
};

template <typename Session, typename Lock>
struct session_mgnt_t {
  Lock lock;
  std::list<Session *> session_list;
  nrv_u32 session_factory = 0;
};

extern session_mgnt_t<rep_comm_session, std::mutex> g_session_ctrl;
extern session_mgnt_t<kms_comm_session, std::recursive_mutex> g_kms_session_ctrl;

// Start-up step "SessionMgnt": sessions, scans, alarm count and both endpoints. 0, or 1 when the
// replication endpoint does not serve components (its port cannot be opened, or its set-up failed).
int InitSessionMgnt();

rep_comm_session *rep_alloc_session();
kms_comm_session *kms_alloc_session();
void rep_session_save(rep_comm_session *session);
void kms_session_save(kms_comm_session *session);
rep_comm_session *rep_session_rmv(nrv_u32 session_id);
kms_comm_session *kms_session_rmv(nrv_u32 session_id);
int rep_session_handle_resp(nrv_u32 session_id, nrv_s32 result, const void *data, nrv_u32 len);
int kms_session_handle_resp(nrv_u32 session_id, nrv_s32 result, const void *data, nrv_u32 len);
void session_send_result(request_t *req, norvane_agent_rsp_hdr *rsp);
void session_timeout(request_t *req);
void free_session(rep_comm_session *session);
void free_kms_session(kms_comm_session *session);
void print_tlv_msg(const void *data, nrv_u32 len);
int RepHandleRespCallBack(void *context, nrv_s32 result, const void *data, nrv_u32 len);

// The scans, run by the agent timer (600 s rep, 120 s KMS).
void session_mgnt_interval_func(const void *arg);
void kms_session_mgnt_interval_func(const void *arg);

int judge_can_upload_alarm();
void add_alarm_count();
void alarm_flow_control_func(const void *arg);
// Tool command 0x522.
int judge_and_add_alarm(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
