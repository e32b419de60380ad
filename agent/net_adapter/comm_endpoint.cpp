// Set-up of the agent's two endpoints and the message size classes they use.
#include <stdio.h>

#include <string>
#include <utility>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "core/agent_fd_budget.h"
#include "file_config/oru_peer_users.h"
#include "net_adapter/comm_callbacks.h"
#include "net_adapter/comm_link.h"
#include "rep/agent_tvuc_param.h"
#include "utility/oru_log.h"

rep_comm_t rep_comm;
kms_comm_t g_kms_comm;
std::atomic<int> g_rep_comm_init_flag{0};
std::atomic<int> g_kms_comm_init_flag{0};
std::atomic<nrv_u32> dms_serial_id{0};

const tagTvucCtrlMsgReg &comm_ctrl_msg_table() {
  static const tagTvucCtrlMsgReg table = [] {
    tagTvucCtrlMsgReg t{};
    // No 8192 class on either side.
    const nrv_u32 send[] = {128, 256, 512, 1024, 2048, 4096, 16384};
    const nrv_u32 recv[] = {256, 512, 1024, 2048, 4096, 16384, 32768, 65536};
    t.sendNum = sizeof(send) / sizeof(send[0]);
    t.recvNum = sizeof(recv) / sizeof(recv[0]);
    for (nrv_u32 i = 0; i < t.sendNum; ++i) t.send[i] = {send[i], 10, 100};
    for (nrv_u32 i = 0; i < t.recvNum; ++i) t.recv[i] = {recv[i], 10, 100};
    t.memMode = 0;
    return t;
  }();
  return table;
}

namespace {

// The components' port's host in its URL: the cluster family's loop-back address, on a node as in a
// sandbox ("[::1]" for IPv6).
const char *ServiceHost() { return g_inet_family[g_agent_sys_val.cluster_ip_family == 1 ? 1 : 0].loop_ip_format; }

// The manager of an endpoint being set up: stopped again (its threads joined, its endpoint and
// descriptors released) unless the set-up went through and kept it.
struct MgrGuard {
  TvucMgr *mgr = nullptr;
  ~MgrGuard() {
    if (mgr != nullptr) (void)tvuc_all_fini(mgr);
  }
  TvucMgr *Keep() { return std::exchange(mgr, nullptr); }
};

// The components' port takes its part of the descriptors the agent was started with (the library's
// full bound when they leave room for it), before it listens.
int SizeComponentsPort(TvucMgr *mgr) {
  const nrv_core::fd_port_bound b = nrv_core::fd_budget_now().components;
  if (b.bound <= 0) return 0;
  const tvuc_conn_bounds bounds{static_cast<nrv_u32>(b.bound), TVUC_DEFAULT_PEER_SHARE, TVUC_DEFAULT_IDLE_MS,
                                static_cast<nrv_u32>(b.reserve)};
  const int ret = tvuc_conn_bounds_set(mgr, &bounds);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "components' port bound %ld (%ld reserved) refused (%d)", b.bound, b.reserve, ret);
  }
  return ret;
}

template <typename Endpoint>
int SetUpEndpoint(Endpoint &ep, const char *prefix, nrv_u16 pid, nrv_u32 type, nrv_u32 sub_pid,
                  TvucRecvReqFunc req, TvucRecvRspFunc rsp) {
  tagTvucCommMgrParam param{2048, 2048, pid, COMM_SERVICE_ID, 0};
  MgrGuard guard{tvuc_all_init(&param)};
  if (guard.mgr == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%sTVUC_ALL_INIT ret null", prefix);
    return 1;
  }
  // Components may run as the users of the script user map (as resolved now and after each change).
  tvuc_peer_rule_set(guard.mgr, OruMapNamesUser);
  nrv_u64 eid = 0;
  int ret = tvuc_eid_make(type, pid, sub_pid, COMM_SERVICE_ID, &eid);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%sTVUC_EID_MAKE fail(%d)", prefix, ret);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "%slocalEid=%llu", prefix, static_cast<unsigned long long>(eid));
  tagTvucRecvFuncs funcs{req, rsp};
  TvucEidObj *obj = nullptr;
  ret = tvuc_eid_reg(guard.mgr, eid, &funcs, &obj);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%sTVUC_EID_REG fail(%d)", prefix, ret);
    return 1;
  }
  tagTvucEidAddr addr{};
  addr.PlaneType = 1;
  addr.AddrFamily = static_cast<nrv_u32>(g_agent_sys_val.cluster_ip_family);
  int n = snprintf(addr.Url, sizeof(addr.Url), "%s:%d", ServiceHost(), g_agent_sys_val.service_port);
  if (n < 0 || n >= static_cast<int>(sizeof(addr.Url))) {
    ORU_LOG(ORU_LOG_ERROR, "%ssprintf_s failed %d", prefix, n);
    return 1;
  }
  // Only the replication endpoint serves components; the KMS endpoint is a client of the service, so
  // its source address is the client form (two listeners cannot share the service port).
  const bool serves = req == norvane_agent_recv_func;
  if (serves && SizeComponentsPort(guard.mgr) != 0) return 1;
  ret = tvuc_set_src_eid_addr(obj, &addr, 1, serves ? TVUC_ROLE_SERVER : TVUC_ROLE_CLIENT);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%sset source address %s fail(%d)", prefix, addr.Url, ret);
    // The library has said why it cannot listen there (and who holds the port). Components would
    // speak to that holder: the endpoint is not ready.
    if (serves) return 1;
  }
  ret = tvuc_msgmem_reg_integrate(obj, &comm_ctrl_msg_table(), nullptr);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%sTVUC_MSGMEM_REG_INTEGRATE fail(%d)", prefix, ret);
    return 1;
  }
  // Only a whole set-up replaces what the endpoint held.
  ep.localEid = eid;
  ep.local_eidObj = obj;
  ep.CommMgr = guard.Keep();
  return 0;
}

}  // namespace

int rep_comm_init() {
  {
    std::lock_guard<std::mutex> lock(rep_comm.lock);
    rep_comm.lnks.clear();
  }
  for (agent_tvuc_param &row : g_agent_net_param) {
    if (std::string_view(row.key) == "uvo_service_id") {
      row.value = COMM_SERVICE_ID;
    }
  }
  if (SetUpEndpoint(rep_comm, "", REP_COMM_LOCAL_PID, TVUC_LOCALE_TYPE, REP_COMM_LOCAL_SUB_PID,
                    norvane_agent_recv_func, rsp_recvfunc) != 0) {
    return 1;
  }
  g_rep_comm_init_flag = 1;
  ORU_LOG(ORU_LOG_INFO, "rep_comm_init, g_rep_comm_init_flag = %d\n", g_rep_comm_init_flag.load());
  return 0;
}

int kms_comm_init() {
  {
    std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
    g_kms_comm.lnks.clear();
  }
  if (SetUpEndpoint(g_kms_comm, "[KMS_COMM_INIT]", KMS_COMM_LOCAL_PID, TVUC_NORMAL_TYPE, KMS_COMM_LOCAL_SUB_PID,
                    kms_norvane_agent_recv_func, kms_rsp_recvfunc) != 0) {
    return 1;
  }
  g_kms_comm_init_flag = 1;
  ORU_LOG(ORU_LOG_INFO, "[KMS_COMM_INIT]kms_comm_init, g_kms_comm_init_flag = %d\n", g_kms_comm_init_flag.load());
  return 0;
}
