// Relays of management requests and internal sends to component processes and the key-management
// service.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config/oru_conf_var.h"
#include "net_adapter/comm_relay.h"
#include "nrv_root.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

// Carries requests to component processes over rep_comm and to the key-management service over
// g_kms_comm. Each request is tied to a session that is saved before anything is sent, because the
// answer may arrive on a library thread and finds its session by id. Links are taken and used
// under the endpoint's lock. A send that fails after the save ends the session by id with
// DA_ERR_NET_SEND, so callers must not free a saved session themselves.
struct msg_route {
  char component_name[16];
  int (*send_func)(const char *, const char *, const void *, nrv_u32, rep_comm_session *);
};

// Names match without regard to case. An unlisted component falls back to rep_comm_send_msg, so
// the "dr" row only spares it the "not find" log line; "daz" needs its row because its data starts
// with a parameter block.
const msg_route msg_route_array[] = {
    {"dr", rep_comm_send_msg},
    {"daz", daz_comm_send_msg},
};

// A name may fill all 16 bytes with no terminator, so the length is bounded by the field: "dr"
// gives 2 characters, a full field gives 16.
std::string Field16(const char (&field)[16]) { return std::string(field, strnlen(field, sizeof(field))); }

// Sends over the session's link, taken or made under the lock of rep_comm by `find`.
template <typename Find>
int SendLocked(rep_comm_session *session, const void *data, nrv_u32 len, Find find) {
  // Held across both the lookup and the send, so the link cannot be changed in between by code
  // that takes this lock. The mutex is not recursive: `find` must not lock it again.
  std::lock_guard<std::mutex> lock(rep_comm.lock);
  link_info *lnk = find();
  if (lnk == nullptr) {
    return 1;
  }
  session->lnk = lnk;
  return RepSendMsg(session, data, len);
}

}  // namespace

// Returns 0 once the session has been passed to rep_session_send_msg, even if that send fails,
// since the failure has by then ended the session. A return of 1 covers refused input, illegal
// names and an endpoint that is not set up.
int rep_session_send_req(rep_comm_session *session) {
  if (session == nullptr || session->req.north_req == nullptr || session->req.north_req->value == nullptr ||
      session->req.north_req->length < REP_CUSTOM_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  rep_uvi_agt_head head;
  memcpy(&head, session->req.north_req->value + REP_CUSTOM_AGT_HEAD_OFFSET, sizeof(head));
  // Checked before the save, so an illegal name can free the session directly instead of ending it
  // by id.
  if (check_service_name_legal(head.component_name, 16) != 0 || check_service_name_legal(head.dest, 16) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal, north_socket=%d", session->req.north_socket);
    free_session(session);
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "component_name=%s,id=%u,dest=%s,time_out=%u", head.component_name, head.id, head.dest,
          head.time_out);
  // A time-out of 0 or one above REP_TIME_OUT_MAX is not an error: the session keeps the threshold
  // it already had.
  if (head.time_out >= 1 && head.time_out <= REP_TIME_OUT_MAX) {
    ORU_LOG(ORU_LOG_DEBUG, "rep timeout: %u", head.time_out);
    session->time_threshold = head.time_out;
  }
  ORU_LOG(ORU_LOG_DEBUG, "component type(%s) process type(%s)", head.component_name, head.dest);
  rep_session_save(session);
  if (g_rep_comm_init_flag == 0) {
    ORU_LOG(ORU_LOG_ERROR, "tvuc init fail");
    rep_session_handle_resp(session->session_Id, DA_ERR_NET_SEND, nullptr, 0);
    return 1;
  }
  rep_session_send_msg(session);
  return 0;
}

int rep_session_send_msg(rep_comm_session *session) {
  // The session may end on a library thread as soon as its request is handed over: only its id is
  // used after the send.
  const nrv_u32 session_id = session->session_Id;
  const norvane_agent_req_hdr *req = session->req.north_req;
  rep_uvi_agt_head head;
  memcpy(&head, req->value + REP_CUSTOM_AGT_HEAD_OFFSET, sizeof(head));
  std::string component = Field16(head.component_name);
  std::string dest = Field16(head.dest);
  const uint8_t *data = req->value + REP_CUSTOM_HEAD_LEN;
  // Relies on rep_session_send_req having refused requests shorter than the head; the unsigned
  // subtraction would wrap otherwise. A request of exactly REP_CUSTOM_HEAD_LEN bytes gives a
  // length of 0.
  nrv_u32 len = req->length - REP_CUSTOM_HEAD_LEN;
  auto send = rep_comm_send_msg;
  bool found = false;
  for (const msg_route &route : msg_route_array) {
    if (strncasecmp(route.component_name, component.c_str(), 16) == 0) {
      send = route.send_func;
      found = true;
      break;
    }
  }
  if (!found) {
    ORU_LOG(ORU_LOG_INFO, "not find %s send function, will use default send function!!!", component.c_str());
  }
  int ret = send(component.c_str(), dest.c_str(), data, len, session);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "session send fail");
    rep_session_handle_resp(session_id, DA_ERR_NET_SEND, nullptr, 0);
  }
  return ret;
}

// Uses the existing link to the process if there is one and connects only when there is none.
// Either way the session's reference is taken while the lock is still held.
int rep_comm_send_msg(const char *component_type, const char *process_type, const void *data, nrv_u32 len,
                      rep_comm_session *session) {
  return SendLocked(session, data, len, [&]() -> link_info * {
    link_info *lnk = rep_comm_get_link(component_type, process_type);
    if (lnk == nullptr) {
      ORU_LOG(ORU_LOG_INFO, "no have process(%s %s)", component_type, process_type);
      lnk = rep_comm_create_conn(component_type, process_type);
      if (lnk == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "create conn fail");
        return nullptr;
      }
    }
    comm_link_ref(lnk);
    return lnk;
  });
}

// The data is a parameter block followed by the records. The block names the config file and
// section used to connect and is not sent on: with 300 bytes and records at offset 100, the
// process receives 200.
int daz_comm_send_msg(const char *component_type, const char *process_type, const void *data, nrv_u32 len,
                      rep_comm_session *session) {
  daz_params params;
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (!daz_parse_params(bytes, len, &params, true)) {
    ORU_LOG(ORU_LOG_ERROR, "malformed parameter block, data_len = %u", len);
    return 1;
  }
  const uint8_t *records = bytes + params.records_offset;
  nrv_u32 records_len = len - static_cast<nrv_u32>(params.records_offset);
  print_tlv_msg(records, records_len);
  // Required even when a link already exists, because this check comes before the lookup.
  if (params.config_file.empty() || params.section.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "process config file or config section not specified. ");
    return 1;
  }
  std::string file = nrv_rooted(params.config_file);
  return SendLocked(session, records, records_len, [&]() -> link_info * {
    link_info *lnk = rep_comm_get_link(component_type, process_type);
    if (lnk == nullptr) {
      ORU_LOG(ORU_LOG_INFO, "no have process(%s %s)", component_type, process_type);
      // File and section matter only here. A link found above is used whatever file the request
      // names.
      lnk = daz_comm_create_conn(component_type, process_type, file.c_str(), params.section.c_str());
      if (lnk == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "create conn fail");
        return nullptr;
      }
    }
    comm_link_ref(lnk);
    return lnk;
  });
}

// As in rep_session_send_req, 0 does not mean the send worked: a failed send ends the session here
// and still returns 0.
int kms_session_send_req(kms_comm_session *session) {
  if (session == nullptr || session->req.north_req == nullptr || session->req.north_req->value == nullptr ||
      session->req.north_req->length < sizeof(oru_import_kms_key_req_t)) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  const norvane_agent_req_hdr *req = session->req.north_req;
  oru_import_kms_key_req_t head;
  memcpy(&head, req->value, sizeof(head));
  const uint8_t *data = req->value + sizeof(head);
  nrv_u32 len = req->length - static_cast<nrv_u32>(sizeof(head));
  // Copied before the save and the send, as the session may be gone once the request is handed
  // over.
  const nrv_u32 session_id = session->session_Id;
  kms_session_save(session);
  if (g_kms_comm_init_flag == 0) {
    ORU_LOG(ORU_LOG_ERROR, "tvuc init fail");
    kms_session_handle_resp(session_id, DA_ERR_NET_SEND, nullptr, 0);
    return 1;
  }
  if (kms_comm_send_msg(head.serviceId, head.port, data, len, session) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "session send fail");
    kms_session_handle_resp(session_id, DA_ERR_NET_SEND, nullptr, 0);
  }
  return 0;
}

// Asks kms_comm_create_conn_link for the link on each send, with no lookup of its own. On failure
// it only returns 1; ending the session is left to kms_session_send_req.
int kms_comm_send_msg(nrv_u32 service_id, nrv_u16 port, const void *data, nrv_u32 len, kms_comm_session *session) {
  std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
  ORU_LOG(ORU_LOG_INFO, "send kms msg start. serviceId=%d, port=%d.", static_cast<int>(service_id), port);
  link_info *lnk = kms_comm_create_conn_link(service_id, port);
  if (lnk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "create conn fail");
    return 1;
  }
  comm_link_ref(lnk);
  session->lnk = lnk;
  if (KmsSendMsg(session, data, len) != 0) {
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "kms_comm_send_msg success.");
  return 0;
}

// The caller must hold rep_comm.lock and have checked the strings of `dest` for null, as SendMsg
// does.
int SendMsgBySession(rep_comm_session *session, const DestInfo *dest, const void *data, nrv_u32 len) {
  link_info *lnk = GenerateLink(dest->componentType, dest->processType, dest->processConfigFile, dest->section);
  if (lnk == nullptr) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "create conn fail(componet type %s, process type %s, file %s, section %s).",
            dest->componentType, dest->processType, dest->processConfigFile, dest->section);
    return 1;
  }
  session->lnk = lnk;
  ORU_LOG(ORU_LOG_INFO, "begin send msg with link(componet type %s, process type %s, file %s, section %s).",
          dest->componentType, dest->processType, dest->processConfigFile, dest->section);
  int ret = RepSendMsg(session, data, len);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "rep send msg fail(%d).", ret);
  }
  return ret;
}

// A non-zero return means no session was saved. After the save it returns 0 even when the send
// fails, and the failure goes through rep_session_handle_resp instead. `context` serves the
// builder and is then kept in the session, so it has to outlive this call.
int SendMsg(const DestInfo *dest, SendMsgBuilder builder, nrv_u32 timeout_s, SendMsgDestroyer destroyer,
            session_resp_callback callback, void *context) {
  if (g_rep_comm_init_flag == 0) {
    ORU_LOG(ORU_LOG_ERROR, "tvuc init fail");
    return 1;
  }
  oru_peer_try();
  if (dest == nullptr || builder == nullptr || destroyer == nullptr || callback == nullptr ||
      dest->componentType == nullptr || dest->processType == nullptr || dest->processConfigFile == nullptr ||
      dest->section == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  void *data = nullptr;
  nrv_u32 len = 0;
  // A builder that fails must leave nothing to release: its code is returned as it is and the
  // destroyer is not called. Once it succeeds, every path below calls the destroyer once.
  int ret = builder(context, &data, &len);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "create report sys disk fault msg failed(%d)", ret);
    return ret;
  }
  rep_comm_session *session = rep_alloc_session();
  if (session == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "alloc session fail");
    destroyer(data, len);
    return 1;
  }
  session->time_threshold = timeout_s;
  session->respCallBack = callback;
  session->context = context;
  const nrv_u32 session_id = session->session_Id;
  rep_session_save(session);
  {
    // The scope ends before the failure path, so the session is not ended while this non-recursive
    // lock is held.
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    ret = SendMsgBySession(session, dest, data, len);
  }
  if (ret != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "rep send msg fail(%d) by session.", ret);
    rep_session_handle_resp(session_id, DA_ERR_NET_SEND, nullptr, 0);
  }
  destroyer(data, len);
  return 0;
}
