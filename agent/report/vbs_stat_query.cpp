#include <stdlib.h>
#include <string.h>

#include <memory>

#include "client_pool/agent_sync_service.h"
#include "client_pool/agent_vbs_cmd.h"
#include "net/agent_net_msg.h"
#include "report/vbs_stat_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

struct ReqFree {
  void operator()(norvane_agent_req_hdr *r) const {
    free(r->value);
    delete r;
  }
};

// Sends one query (body copied, may be empty) to the VBS and waits for its reply: 0 with the whole reply
// (head included) in *reply, a buffer to free(); else the step's failure (logged with its text).
int Query(const vbs_op_info_s_m *vbs, nrv_u32 vbs_nid, nrv_u16 vbs_port, nrv_u32 cmd, const void *body,
          nrv_u32 body_len, char **reply, nrv_u32 *reply_len) {
  std::unique_ptr<norvane_agent_req_hdr, ReqFree> req(new norvane_agent_req_hdr{});
  req->type = 0;
  if (body_len > 0) {
    req->value = static_cast<uint8_t *>(malloc(body_len));
    if (req->value == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "malloc req.value failed");
      return DA_ERR_MALLOC_FAIL;
    }
    memcpy(req->value, body, body_len);
    req->length = body_len;
  }
  if (op_alloc_head_and_byte_order(req.get()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to op_alloc_head_and_byte_order.");
    return DA_ERR_INNER_ERROR;
  }
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return DA_ERR_INNER_ERROR;
  }
  nrv_message_head_t head{};
  int ret = agent_set_vbs_head(&head, vbs->manager_ip, cmd, vbs_nid, req->length, meta.req_id, meta.agent_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent set vbs message head fail. iret:%d", ret);
    net_release_req_meta(&meta);
    return DA_ERR_INNER_ERROR;
  }
  memcpy(req->value, &head, sizeof head);
  *reply = nullptr;
  *reply_len = 0;
  ret = handle_vbs_service(vbs->vbs_ip, vbs_port, vbs_nid, req->value, req->length, reply, reply_len, meta.req_id,
                           meta.agent_id);
  net_release_req_meta(&meta);
  if (ret != 0 || *reply == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "handle_vbs_service failed or precv is null. iret:%d", ret);
    free(*reply);
    *reply = nullptr;
    return ret != 0 ? ret : DA_ERR_INNER_ERROR;
  }
  return 0;
}

}  // namespace

int get_scsi_volume_attach_info(const vbs_op_info_s_m *vbs, nrv_u32 vbs_nid, nrv_u16 vbs_port,
                                std::vector<vbs_attach_info> *out) {
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error, attach_num is null.");
    return DA_ERR_PARA;
  }
  out->clear();
  if (vbs == nullptr) return DA_ERR_PARA;
  char *reply = nullptr;
  nrv_u32 len = 0;
  int ret = Query(vbs, vbs_nid, vbs_port, NRV_CMD_VBS_QUERY_ALL_ATTACH_INFO, nullptr, 0, &reply, &len);
  if (ret != 0) return ret;
  ret = ParseVolumeAttachInfoRsp(reply, len, out);
  free(reply);
  return ret;
}

int get_all_pool_from_vbs(const vbs_op_info_s_m *vbs, nrv_u32 vbs_nid, nrv_u16 vbs_port,
                          std::vector<vbs_pool_capacity_info> *out) {
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error, pool_num is null.");
    return DA_ERR_PARA;
  }
  out->clear();
  if (vbs == nullptr) return DA_ERR_PARA;
  vbs_query_pool_capacity_req body{};
  body.pool_id = 0xFFFFFFFFu;
  char *reply = nullptr;
  nrv_u32 len = 0;
  int ret = Query(vbs, vbs_nid, vbs_port, NRV_CMD_VBS_QUERY_CAPACITY, &body, sizeof body, &reply, &len);
  if (ret != 0) return ret;
  ret = getPoolCapacityInfoTail(reply, len, out);
  free(reply);
  return ret;
}
