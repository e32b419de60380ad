// Sessions of requests to component processes and the key-management service.
#include "net_adapter/comm_session.h"

#include <stdlib.h>

#include <new>
#include <vector>

#include "config/oru_sys_val.h"
#include "core/agent_frame.h"
#include "core/agent_intake.h"
#include "tlv/msg_obj.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_audit_log.h"
#include "utility/oru_log.h"
#include "utility/oru_timer.h"

session_mgnt_t<rep_comm_session, std::mutex> g_session_ctrl;
session_mgnt_t<kms_comm_session, std::recursive_mutex> g_kms_session_ctrl;

namespace {

struct alarm_count_t {
  std::mutex lock;
  nrv_u32 alarm_count = 0;
};
alarm_count_t g_rep_alarm_count;

constexpr nrv_u32 kRepScanMs = 600000;
constexpr nrv_u32 kKmsScanMs = 120000;
constexpr nrv_u32 kAlarmResetMs = 300000;

template <typename Session, typename Ctrl>
Session *AllocSession(Ctrl &ctrl) {
  auto *session = new (std::nothrow) Session{};
  if (session == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail");
    return nullptr;
  }
  session->req.north_socket = -1;
  std::lock_guard lock(ctrl.lock);
  session->session_Id = ctrl.session_factory++;
  return session;
}

template <typename Session, typename Ctrl>
Session *RemoveSession(Ctrl &ctrl, nrv_u32 session_id) {
  std::lock_guard lock(ctrl.lock);
  for (auto it = ctrl.session_list.begin(); it != ctrl.session_list.end(); ++it) {
    if ((*it)->session_Id == session_id) {
      Session *session = *it;
      ctrl.session_list.erase(it);
      return session;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "can't found session");
  return nullptr;
}

void AnswerRequest(request_t *req, nrv_s32 result, const void *data, nrv_u32 len) {
  norvane_agent_rsp_hdr rsp{result, len, static_cast<uint8_t *>(const_cast<void *>(data))};
  session_send_result(req, &rsp);
}

// The requests whose pass count passed their threshold, in the reverse of list order; unlinked.
template <typename Session>
std::vector<Session *> TakeExpired(std::list<Session *> &list) {
  std::vector<Session *> expired;
  for (Session *s : list) {
    if (++s->timeout > s->time_threshold) {
      expired.insert(expired.begin(), s);
    }
  }
  for (Session *s : expired) {
    list.remove(s);
  }
  return expired;
}

// 0 once the replication endpoint serves components; 1 (logged) when a part of its set-up failed.
int rep_session_init() {
  nrv_u32 id = 0;
  if (agent_nrv_timer_create(session_mgnt_interval_func, kRepScanMs, 0, &id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create timeout timer fail");
    return 1;
  }
  {
    std::lock_guard<std::mutex> lock(g_rep_alarm_count.lock);
    g_rep_alarm_count.alarm_count = 0;
  }
  if (agent_nrv_timer_create(alarm_flow_control_func, kAlarmResetMs, 0, &id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create alarm timer fail");
    return 1;
  }
  return rep_comm_init();
}

void kms_session_init() {
  nrv_u32 id = 0;
  if (agent_nrv_timer_create(kms_session_mgnt_interval_func, kKmsScanMs, 0, &id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create timeout timer fail");
    return;
  }
  if (agent_nrv_timer_create(alarm_flow_control_func, kAlarmResetMs, 0, &id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create alarm timer fail");
    return;
  }
  (void)kms_comm_init();
}

}  // namespace

int InitSessionMgnt() {
  // Components reach the agent on the replication endpoint's port: a start without it would leave them
  // to whatever holds the port, so the start is refused with the cause logged before.
  if (rep_session_init() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "the components' port %d is not served", g_agent_sys_val.service_port);
    return 1;
  }
  kms_session_init();
  return 0;
}

rep_comm_session *rep_alloc_session() { return AllocSession<rep_comm_session>(g_session_ctrl); }
kms_comm_session *kms_alloc_session() { return AllocSession<kms_comm_session>(g_kms_session_ctrl); }

void rep_session_save(rep_comm_session *session) {
  std::lock_guard<std::mutex> lock(g_session_ctrl.lock);
  g_session_ctrl.session_list.push_back(session);
}

void kms_session_save(kms_comm_session *session) {
  std::lock_guard<std::recursive_mutex> lock(g_kms_session_ctrl.lock);
  g_kms_session_ctrl.session_list.push_back(session);
}

rep_comm_session *rep_session_rmv(nrv_u32 session_id) {
  return RemoveSession<rep_comm_session>(g_session_ctrl, session_id);
}
kms_comm_session *kms_session_rmv(nrv_u32 session_id) {
  return RemoveSession<kms_comm_session>(g_kms_session_ctrl, session_id);
}

int rep_session_handle_resp(nrv_u32 session_id, nrv_s32 result, const void *data, nrv_u32 len) {
  rep_comm_session *session = rep_session_rmv(session_id);
  if (session == nullptr) {
    return 0;  // ended already: this answer is dropped
  }
  if (session->respCallBack != nullptr) {
    session->respCallBack(session->context, result, data, len);
  } else {
    print_tlv_msg(data, len);
    AnswerRequest(&session->req, result, data, len);
  }
  if (session->lnk != nullptr) {
    rep_comm_remove_lnk(session->lnk);
    session->lnk = nullptr;
  }
  free_session(session);
  return 0;
}

int kms_session_handle_resp(nrv_u32 session_id, nrv_s32 result, const void *data, nrv_u32 len) {
  kms_comm_session *session = kms_session_rmv(session_id);
  if (session == nullptr) {
    return 0;
  }
  AnswerRequest(&session->req, result, data, len);
  KmsDetachLinkFromSession(&session->lnk);
  free_kms_session(session);
  return 0;
}

void session_send_result(request_t *req, norvane_agent_rsp_hdr *rsp) {
  if (req == nullptr || rsp == nullptr || req->north_socket < 0) {
    return;
  }
  response_write_aduit_log(req->north_socket, req->north_req, rsp->status, req->user_data);
  uvi_agent_comm_struct out = {rsp->status, rsp->length, rsp->value};
  int ret = write_data_to_client(req->north_socket, &out, req->user_data);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send resp to uvi fail(%d),type(%d)", ret,
            req->north_req != nullptr ? req->north_req->type : 0);
  }
}

void session_timeout(request_t *req) {
  ORU_LOG(ORU_LOG_INFO, "session_id=****** req(0x%x) timeout, north_socket=%d",
          req->north_req != nullptr ? static_cast<unsigned>(req->north_req->type) : 0u, req->north_socket);
  AnswerRequest(req, DA_ERR_REC_TIMEOUT, nullptr, 0);
}

namespace {

// Releases what a session holds of its north request (connection data, request), then the session.
template <typename Session>
void FreeSessionOf(Session *session) {
  if (session == nullptr) {
    return;
  }
  if (session->req.north_socket >= 0) {
    free_ssl_data(session->req.user_data, session->req.north_socket);
  } else if (session->req.user_data != nullptr) {
    free_userdata(session->req.user_data);
  }
  norvane_agent_req_free(session->req.north_req);
  delete session;
}

}  // namespace

void free_session(rep_comm_session *session) { FreeSessionOf(session); }

void free_kms_session(kms_comm_session *session) { FreeSessionOf(session); }

void print_tlv_msg(const void *data, nrv_u32 len) {
  if (data == nullptr || len == 0) {
    return;
  }
  void *obj = MSGOBJ_DecodeSub(data, len, __func__, __LINE__);
  if (obj == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "tlv msg fail");
    oru_hex_log(ORU_LOG_INFO, __FILE__, __LINE__, __func__, const_cast<void *>(data), static_cast<int>(len));
    return;
  }
  MSGOBJ_PrintObjSub(obj, __func__, __LINE__);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
}

int RepHandleRespCallBack(void *context, nrv_s32 result, const void *data, nrv_u32 len) {
  auto *req = static_cast<request_t *>(context);
  if (req == nullptr) {
    return 0;
  }
  if (result == DA_ERR_REC_TIMEOUT) {
    ORU_LOG(ORU_LOG_INFO, "session_id=****** req(0x%x) timeout",
            req->north_req != nullptr ? static_cast<unsigned>(req->north_req->type) : 0u);
  }
  AnswerRequest(req, result, data, len);
  return 0;
}

void session_mgnt_interval_func(const void *) {
  std::lock_guard<std::mutex> lock(g_session_ctrl.lock);
  for (rep_comm_session *s : TakeExpired(g_session_ctrl.session_list)) {
    if (s->respCallBack != nullptr) {
      s->respCallBack(s->context, DA_ERR_REC_TIMEOUT, nullptr, 0);
    } else {
      session_timeout(&s->req);
    }
    if (s->lnk != nullptr) {
      rep_comm_remove_lnk(s->lnk);
      s->lnk = nullptr;
    }
    free_session(s);
  }
}

void kms_session_mgnt_interval_func(const void *) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_kms_session_ctrl.lock);
    for (kms_comm_session *s : TakeExpired(g_kms_session_ctrl.session_list)) {
      session_timeout(&s->req);
      KmsDetachLinkFromSession(&s->lnk);
      free_kms_session(s);
    }
  }
  KmsDestroyUnrefLinks();
}

int judge_can_upload_alarm() {
  std::lock_guard<std::mutex> lock(g_rep_alarm_count.lock);
  if (g_rep_alarm_count.alarm_count < REP_ALARM_UPLOAD_LIMIT) {
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "too much alarm");
  return 1;
}

void add_alarm_count() {
  std::lock_guard<std::mutex> lock(g_rep_alarm_count.lock);
  ++g_rep_alarm_count.alarm_count;
}

void alarm_flow_control_func(const void *) {
  std::lock_guard<std::mutex> lock(g_rep_alarm_count.lock);
  g_rep_alarm_count.alarm_count = 0;
}

int judge_and_add_alarm(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) {
    return 1;
  }
  rsp->status = judge_can_upload_alarm();
  rsp->length = 0;
  rsp->value = nullptr;
  add_alarm_count();
  return 0;
}
