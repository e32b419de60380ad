#include "clear_node_req.h"

#include "clear_node_body.h"
#include "node_clear.h"
#include "utility/oru_log.h"

int norvane_agent_clear_node_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  rsp->status = 0;
  rsp->length = 0;
  rsp->value = nullptr;
  clear_node_v51_t record{};
  char zk_type[64] = {0};
  int ret = analyze_clear_node_req(req, &record, zk_type, sizeof(zk_type));
  if (ret == 0) {
    ORU_LOG(ORU_LOG_INFO, "clear node info:type=%s, ip=%s, poolid=%hu, zkType=%s", record.type, record.manager_ip,
            record.poolId, zk_type);
    ret = clear_node_v51(&record, zk_type);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "norvane_agent_clear_node clear %s failed", record.type);
  }
  rsp->status = ret;
  return ret == 0 ? 0 : 1;
}

int norvane_agent_clear_node(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  return norvane_agent_clear_node_v51(req, rsp);
}
