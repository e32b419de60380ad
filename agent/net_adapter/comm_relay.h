// Sending a session's request over its link: the component message built once and handed to the
// library.
#pragma once

#include <string>

#include "net_adapter/comm_session.h"

// Builds NRV_DR_MSG_H + data and sends it over session->lnk with the session's time-out. 0 or 1;
// the caller holds the lock of rep_comm.
int RepSendMsg(rep_comm_session *session, const void *data, nrv_u32 len);
// The same over a KMS link with KMMS_MSG_S; the caller holds the KMS endpoint lock.
int KmsSendMsg(kms_comm_session *session, const void *data, nrv_u32 len);

#pragma pack(push, 1)
// Offsets 128 to 175 of a 0xF23 body.
struct rep_uvi_agt_head {
  char component_name[16];
  nrv_u32 id;
  char dest[16];
  nrv_u32 time_out;
  char reserved[8];
};
// The 6-byte head of a 0x134 body.
struct oru_import_kms_key_req_t {
  nrv_u32 serviceId;
  nrv_u16 port;
};
#pragma pack(pop)
static_assert(sizeof(rep_uvi_agt_head) == 48);
static_assert(sizeof(oru_import_kms_key_req_t) == 6);

#define REP_CUSTOM_HEAD_LEN 176u
#define REP_CUSTOM_AGT_HEAD_OFFSET 128u
#define REP_TIME_OUT_MAX 1200u

struct DestInfo {
  const char *componentType;
  const char *processType;
  const char *processConfigFile;
  const char *section;
};

typedef int (*SendMsgBuilder)(void *context, void **data, nrv_u32 *len);
typedef void (*SendMsgDestroyer)(void *data, nrv_u32 len);

// 0xF23: checks the names, applies the time-out, saves and sends. 0 when the request went on its way,
// 1 when the session was ended (answered) or freed (connection closed unanswered) here.
int rep_session_send_req(rep_comm_session *session);
int rep_session_send_msg(rep_comm_session *session);
int rep_comm_send_msg(const char *component_type, const char *process_type, const void *data, nrv_u32 len,
                      rep_comm_session *session);
int daz_comm_send_msg(const char *component_type, const char *process_type, const void *data, nrv_u32 len,
                      rep_comm_session *session);
// 0x134.
int kms_session_send_req(kms_comm_session *session);
int kms_comm_send_msg(nrv_u32 service_id, nrv_u16 port, const void *data, nrv_u32 len, kms_comm_session *session);
// Internal send: 0 when a session was created (the callback runs exactly once), else the failure code
// and the callback never runs. Each call is a new try of the destination: while its endpoint file is
// missing, the lines of the failure (a callback's on this thread too) are logged once, not per send.
int SendMsg(const DestInfo *dest, SendMsgBuilder builder, nrv_u32 timeout_s, SendMsgDestroyer destroyer,
            session_resp_callback callback, void *context);
int SendMsgBySession(rep_comm_session *session, const DestInfo *dest, const void *data, nrv_u32 len);

// The "processConfigFile" and "section" values of a data-service parameter block (the last of each
// wins) and where its record area starts. False for a block whose records run past the data or whose
// key or value lacks its NUL within its field; nothing beyond the data is read.
struct daz_params {
  std::string config_file;
  std::string section;
  size_t records_offset = 0;
};
bool daz_parse_params(const uint8_t *data, size_t len, daz_params *out, bool log_records);
