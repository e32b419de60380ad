// The fixed-form MDC exchange of the query and deletion handlers.
#include "handlers/mdc_query.h"

#include <stdlib.h>
#include <string.h>

#include "client_pool/agent_sync_service.h"
#include "net/agent_net_conn.h"
#include "net/agent_net_msg.h"
#include "rivnet/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

// Success is told by the return value alone: rsp->status is written only on failure and *reply
// only on success. body may be null when body_len is 0, as it is then not read.
int mdc_query_exchange(uint32_t cmd, const void *body, uint32_t body_len, std::string *reply,
                       norvane_agent_rsp_hdr *rsp) {
  char ip[64] = {0};
  int port = 0;
  uint32_t nid = 0;
  if (get_ip_port_mdc_nid(ip, &port, &nid) != 0) {
    rsp->status = DA_ERR_READ_NORVANE_FILE;
    return 1;
  }
  seg_desc_t seg{};
  seg.seg_num = 1;
  seg.seg_desc[0].type = 1;
  seg.seg_desc[0].length = body_len;
  // The same id goes into the head and to handle_mdc_service, so that the answer can be matched to
  // this request.
  const uint64_t req_id = op_net_alloc_req_id();
  // Head and body share one buffer: a 4-byte body makes 102 bytes.
  std::string send(NRV_MSG_HEAD_LEN + body_len, '\0');
  auto *head = reinterpret_cast<nrv_message_head_t *>(send.data());
  if (agent_set_mdc_head(head, cmd, nid, &seg, req_id, NRV_AGENT_FIXED_NID) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "init mdc request head error, cmd 0x%x", cmd);
    rsp->status = DA_ERR_SET_MSG_HEAD;
    return 1;
  }
  if (body_len > 0) memcpy(send.data() + NRV_MSG_HEAD_LEN, body, body_len);
  char *answer = nullptr;
  uint32_t answer_len = 0;
  int ret = handle_mdc_service(ip, port, nid, send.data(), static_cast<uint32_t>(send.size()), &answer, &answer_len,
                               req_id);
  if (ret != 0) {
    // An answer may have been allocated before the failure; free does nothing on null.
    free(answer);
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service error");
    rsp->status = DA_ERR_MDC_CON;
    return 1;
  }
  if (answer == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error");
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  // Copied by length, since the reply is binary and may hold zero bytes.
  reply->assign(answer, answer_len);
  free(answer);
  return 0;
}
