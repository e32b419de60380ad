#include "net_adapter/relay_handlers.h"

#include "net_adapter/comm_relay.h"
#include "utility/oru_log.h"

namespace {

template <typename Session>
bool Fill(Session *session, norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  session->req.north_req = req;
  session->req.north_socket = fd;
  session->req.user_data = user_data;
  session->time_threshold = SESSION_DEFAULT_TIME_THRESHOLD;
  return true;
}

bool Check(norvane_agent_req_hdr *req, ev_user_data_t *user_data, nrv_u32 need) {
  if (req == nullptr || user_data == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return false;
  }
  if (req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "value is null");
    return false;
  }
  if (req->length < need) {
    ORU_LOG(ORU_LOG_ERROR, "msg length is incorrect, need_len=%u, real_len=%u", need, req->length);
    return false;
  }
  return true;
}

}  // namespace

int norvane_agent_rep_custom_cmd(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (!Check(req, user_data, REP_CUSTOM_HEAD_LEN)) {
    return 1;
  }
  rep_comm_session *session = rep_alloc_session();
  if (session == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc session fail");
    return 1;
  }
  Fill(session, req, fd, user_data);
  ORU_LOG(ORU_LOG_INFO, "alloc session_id=****** fd=%d", fd);
  rep_session_send_req(session);
  return 0;
}

int send_msg_to_kms(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data) {
  if (!Check(req, user_data, sizeof(oru_import_kms_key_req_t))) {
    return 1;
  }
  kms_comm_session *session = kms_alloc_session();
  if (session == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc session fail");
    return 1;
  }
  Fill(session, req, fd, user_data);
  ORU_LOG(ORU_LOG_INFO, "alloc session_id=******");
  kms_session_send_req(session);
  return 0;
}
