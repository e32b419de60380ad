// The iSCSI portal commands to one VBS: open (42), close (43) and list (44).
#include "handlers/iscsi_portal_vbs.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "client_pool/agent_vbs_notice.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// Lets the early returns of SendToVbs and its callers release the message together with any reply
// it holds.
struct MsgFree {
  void operator()(send_to_vbs_msg *msg) const { DestructMsg2Vbs(msg); }
};
using VbsMsg = std::unique_ptr<send_to_vbs_msg, MsgFree>;

// The index is not checked here; get_iscsi_portal_handle keeps it below VbsEntries. The list's
// vbs_ip becomes the storage_ip of the target.
vbs_info_t Target(const vbs_op_info_s_m &list, int i, const char *manager_ip) {
  vbs_info_t info{};
  info.vbs_nid = list.vbs_sock_info[i].vbs_id_port_info.vbs_nid;
  info.vbs_port = list.vbs_sock_info[i].vbs_id_port_info.vbs_port;
  snprintf(info.manager_ip, sizeof(info.manager_ip), "%s", manager_ip);
  snprintf(info.storage_ip, sizeof(info.storage_ip), "%s", list.vbs_ip);
  return info;
}

// One exchange with a VBS: 0 with the message, its reply at least a result code long, in *out; 1 with
// the reason in rsp->status.
int SendToVbs(int cmd, const void *value, size_t len, const vbs_info_t &target, norvane_agent_rsp_hdr *rsp,
              VbsMsg *out) {
  VbsMsg msg(ConstructMsg2Vbs(len));
  if (msg == nullptr) {
    rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  // The value area belongs to the message: ConstructMsg2Vbs laid it behind the record.
  memcpy(const_cast<void *>(msg->value), value, len);
  msg->cmd = cmd;
  msg->vbs_info = target;
  int ret = send_message_to_named_vbs(msg.get(), rsp);
  if (ret != 0) return 1;
  // FillMsgForHandleIscsiPortal copies four bytes from the reply without looking at its length, so
  // shorter replies have to be stopped here.
  if (msg->p_recv == nullptr || msg->recv_len < sizeof(int32_t)) {
    rsp->status = DA_ERR_NET_RECV;
    return 1;
  }
  *out = std::move(msg);
  return 0;
}

}  // namespace

send_to_vbs_msg *ConstructMsg2Vbs(size_t valueSize) {
  // Record and value share one zeroed block. The value must therefore not be freed on its own, and
  // p_recv is null until a reply arrives, which lets an unsent message be destroyed.
  auto *msg = static_cast<send_to_vbs_msg *>(calloc(1, sizeof(send_to_vbs_msg) + valueSize));
  if (msg == nullptr) return nullptr;
  msg->len = static_cast<int>(valueSize);
  msg->value = msg + 1;
  return msg;
}

void DestructMsg2Vbs(send_to_vbs_msg *msg) {
  if (msg == nullptr) return;
  free(msg->p_recv);
  free(msg);
}

int GetAllVbsByManageIp(const char *manager_ip, vbs_op_info_s_m *list) {
  return copy_single_vbs_op_info_by_manager_ip_with_mutex(manager_ip, list);
}

// A vbs_num of -1 gives 0 entries, and one above the array size is cut to it, so loops over the
// list stay inside vbs_sock_info.
int VbsEntries(const vbs_op_info_s_m &list) {
  if (list.vbs_num < 0) return 0;
  return list.vbs_num > CLIENT_POOL_MAX_INSTANCES ? CLIENT_POOL_MAX_INSTANCES : list.vbs_num;
}

// A refusal by the VBS still returns 0, because the exchange itself took place. Callers have to
// check rsp->status as well as the return value.
int FillMsgForHandleIscsiPortal(int cmd, const char *ip, int32_t port, const vbs_op_info_s_m &list, int idx,
                                const char *manager_ip, norvane_agent_rsp_hdr *rsp) {
  vbs_info_t target = Target(list, idx, manager_ip);
  agt_add_iscsi_portal_req value{};
  snprintf(value.ip_addr, sizeof(value.ip_addr), "%s", ip);
  value.port = port;
  VbsMsg msg;
  if (SendToVbs(cmd, &value, sizeof(value), target, rsp, &msg) != 0) return 1;
  int32_t code = 0;
  memcpy(&code, msg->p_recv, sizeof(code));
  rsp->status = code;
  ORU_LOG(ORU_LOG_INFO, "VBS return retcode is %d", code);
  return 0;
}

int query_iscsi_portals(const vbs_op_info_s_m &list, int idx, const char *manager_ip, std::vector<portal_info> *out,
                        int *status) {
  vbs_info_t target = Target(list, idx, manager_ip);
  const uint8_t value[8] = {0};
  // A local answer takes the exchange's status, so one VBS's failure reaches the caller through
  // *status and does not overwrite the command's own answer.
  norvane_agent_rsp_hdr r{};
  VbsMsg msg;
  if (SendToVbs(ISCSI_VBS_LIST_PORTALS, value, sizeof(value), target, &r, &msg) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query iscsi info from vbs fail %d, vbs_id = %u", r.status, target.vbs_nid);
    *status = r.status;
    return 1;
  }
  // A reply with a non-zero result code passes as 0 with nothing appended, so a VBS that refuses
  // the query looks like one without portals.
  if (ParseQueryIscsiPortalRsp(msg->p_recv, msg->recv_len, out) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "vbs %u reply of %u bytes can not hold its portals", target.vbs_nid, msg->recv_len);
    return 2;
  }
  return 0;
}

// Portals collect in list order. On a failure, *out may already hold those of the VBSs asked
// earlier.
int get_iscsi_portal_handle(const vbs_op_info_s_m &list, const char *manager_ip, std::vector<portal_info> *out) {
  for (int i = 0; i < VbsEntries(list); ++i) {
    if (list.vbs_sock_info[i].vbs_status != 0) continue;
    int status = 0;
    int ret = query_iscsi_portals(list, i, manager_ip, out, &status);
    // Other failed exchanges are passed over and the next VBS is asked, so a result of 0 does not
    // mean that every VBS answered.
    if (ret == 1 && status == DA_ERR_MALLOC_FAIL) return DA_ERR_MALLOC_FAIL;
    // A count that does not fit ends the whole query: a reply announcing two records and carrying
    // one gives 1 even if the other VBSs would answer well.
    if (ret == 2) return 1;
  }
  return 0;
}
