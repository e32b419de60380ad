// The iSCSI portal commands to one VBS: open (42), close (43) and list (44).
#include "handlers/iscsi_portal_vbs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "client_pool/agent_vbs_notice.h"
#include "handlers/handler_util.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

using handler_util::CFree;

vbs_info_t Target(const vbs_op_info_s_m &list, int i, const char *manager_ip) {
  vbs_info_t info{};
  info.vbs_nid = list.vbs_sock_info[i].vbs_id_port_info.vbs_nid;
  info.vbs_port = list.vbs_sock_info[i].vbs_id_port_info.vbs_port;
  snprintf(info.manager_ip, sizeof(info.manager_ip), "%s", manager_ip);
  snprintf(info.storage_ip, sizeof(info.storage_ip), "%s", list.vbs_ip);
  return info;
}

// One exchange with a VBS. 0 with the reply body in *reply (free()); 1 with the reason in rsp->status.
int SendToVbs(int cmd, const void *value, int len, const vbs_info_t &target, norvane_agent_rsp_hdr *rsp,
              std::unique_ptr<uint8_t, CFree> *reply, uint32_t *reply_len) {
  send_to_vbs_msg msg{};
  msg.cmd = cmd;
  msg.len = len;
  msg.value = value;
  msg.vbs_info = target;
  int ret = send_message_to_named_vbs(&msg, rsp);
  reply->reset(msg.p_recv);
  *reply_len = msg.recv_len;
  if (ret != 0) return 1;
  if (msg.p_recv == nullptr || msg.recv_len < sizeof(int32_t)) {
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  return 0;
}

}  // namespace

int VbsEntries(const vbs_op_info_s_m &list) {
  if (list.vbs_num < 0) return 0;
  return list.vbs_num > CLIENT_POOL_MAX_INSTANCES ? CLIENT_POOL_MAX_INSTANCES : list.vbs_num;
}

int FillMsgForHandleIscsiPortal(int cmd, const char *ip, int32_t port, const vbs_op_info_s_m &list, int idx,
                                const char *manager_ip, norvane_agent_rsp_hdr *rsp) {
  vbs_info_t target = Target(list, idx, manager_ip);
  agt_add_iscsi_portal_req value{};
  snprintf(value.ip_addr, sizeof(value.ip_addr), "%s", ip);
  value.port = port;
  std::unique_ptr<uint8_t, CFree> reply;
  uint32_t reply_len = 0;
  if (SendToVbs(cmd, &value, sizeof(value), target, rsp, &reply, &reply_len) != 0) return 1;
  int32_t code = 0;
  memcpy(&code, reply.get(), sizeof(code));
  rsp->status = code;
  ORU_LOG(ORU_LOG_INFO, "VBS return retcode is %d", code);
  return 0;
}

int get_iscsi_portal_handle(const vbs_op_info_s_m &list, const char *manager_ip, std::vector<portal_info> *out) {
  for (int i = 0; i < VbsEntries(list); ++i) {
    if (list.vbs_sock_info[i].vbs_status != 0) continue;
    vbs_info_t target = Target(list, i, manager_ip);
    const uint8_t value[8] = {0};
    norvane_agent_rsp_hdr r{};
    std::unique_ptr<uint8_t, CFree> reply;
    uint32_t len = 0;
    if (SendToVbs(ISCSI_VBS_LIST_PORTALS, value, sizeof(value), target, &r, &reply, &len) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "query iscsi info from vbs fail %d, vbs_id = %u", r.status, target.vbs_nid);
      if (r.status == DA_ERR_MALLOC_FAIL) return DA_ERR_MALLOC_FAIL;
      continue;
    }
    if (ParseQueryIscsiPortalRsp(reply.get(), len, out) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "vbs %u reply of %u bytes can not hold its portals", target.vbs_nid, len);
      return 1;
    }
  }
  return 0;
}

