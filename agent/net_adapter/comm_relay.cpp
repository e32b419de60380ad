#include "net_adapter/comm_relay.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "net_adapter/component_msg.h"
#include "utility/oru_log.h"

namespace {

// The message buffer: 1 byte to 16 MiB, zeroed; wiped before it is freed (it may carry key material).
struct MsgBuffer {
  explicit MsgBuffer(size_t n) : size(n), bytes(n >= 1 && n <= COMM_REQUEST_MAX_LEN ? static_cast<uint8_t *>(calloc(1, n)) : nullptr) {}
  ~MsgBuffer() {
    if (bytes != nullptr) {
      explicit_bzero(bytes, size);
      free(bytes);
    }
  }
  size_t size;
  uint8_t *bytes;
};

nrv_u32 *SessionContext(nrv_u32 session_id) {
  auto *context = static_cast<nrv_u32 *>(malloc(sizeof(nrv_u32)));
  if (context == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail,seesion_id=******");
    return nullptr;
  }
  *context = session_id;
  return context;
}

// The head, then the data, in one message buffer sent on the session's link with the session id as
// the request's context.
template <typename Session, typename Head>
int SendWithHead(const Session *session, const Head &head, const void *data, nrv_u32 len,
                 int (*send)(link_info *, const void *, nrv_u32, nrv_u32 *, nrv_u32)) {
  MsgBuffer buf(static_cast<size_t>(len) + sizeof(Head));
  if (buf.bytes == nullptr) {
    return 1;
  }
  memcpy(buf.bytes, &head, sizeof(head));
  if (len != 0) {
    memcpy(buf.bytes + sizeof(head), data, len);
  }
  nrv_u32 *context = SessionContext(session->session_Id);
  if (context == nullptr) {
    return 1;
  }
  if (send(session->lnk, buf.bytes, static_cast<nrv_u32>(buf.size), context, session->time_threshold) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send message fail,seesion_id=******");
    return 1;
  }
  return 0;
}

}  // namespace

int RepSendMsg(rep_comm_session *session, const void *data, nrv_u32 len) {
  if (session == nullptr || session->lnk == nullptr || (data == nullptr && len != 0)) {
    return 1;
  }
  NRV_DR_MSG_H head{};
  head.magic = NRV_DR_MSG_MAGIC;
  head.version = NRV_DR_MSG_VERSION;
  head.serialId = session->session_Id;
  head.serialIdForDms = dms_serial_id.fetch_add(1);
  head.recordLen = len;
  return SendWithHead(session, head, data, len, rep_SendCtrlMsg);
}

int KmsSendMsg(kms_comm_session *session, const void *data, nrv_u32 len) {
  if (session == nullptr || session->lnk == nullptr || (data == nullptr && len != 0)) {
    return 1;
  }
  KMMS_MSG_S head{};
  head.magic = NRV_DR_MSG_MAGIC;
  head.version = KMMS_MSG_VERSION;
  head.serialId = session->session_Id;
  head.bufLength = len;
  return SendWithHead(session, head, data, len, kms_SendCtrlMsg);
}
