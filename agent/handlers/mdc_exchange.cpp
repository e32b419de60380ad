// The MDC exchange, the data gateway's address, kernel modules and the system-parameter callbacks.
#include "handlers/mdc_exchange.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_sync_service.h"
#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "handlers/body_decode.h"
#include "net/agent_net_conn.h"
#include "net/agent_net_msg.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr uint32_t kAgentMdcSourceNid = 0x90009;
constexpr int kKoTimeout = 600;
constexpr int kRoceMonitorTimeout = 20;
constexpr const char *kDgwCfg = "/opt/norvane/service/dgw/dgw/config/dgw.cfg";
constexpr const char *kRoceMonitor = "/opt/kelvane/agent/script/RoCE_monitor.sh";

int fail(norvane_agent_rsp_hdr *rsp, int32_t status) { return OruResponseReturn(rsp, status, 1); }

}  // namespace

send_to_mdc_msg *send_to_mdc_msg_constructor(int value_size) {
  if (value_size < 0) {
    ORU_LOG(ORU_LOG_ERROR, "value_size less than is 0");
    return nullptr;
  }
  auto *msg = static_cast<send_to_mdc_msg *>(calloc(1, sizeof(send_to_mdc_msg)));
  if (msg == nullptr) {
    deploy_log_alloc_failure(errno, "malloc send_to_mdc_msg failed.");
    return nullptr;
  }
  msg->value = static_cast<char *>(ORU_ZMALLOC_SIZE_LIMITED(static_cast<size_t>(value_size)));
  if (msg->value == nullptr) {
    free(msg);
    return nullptr;
  }
  return msg;
}

void send_to_mdc_msg_destructor(send_to_mdc_msg *msg) {
  if (msg == nullptr) return;
  free(msg->value);
  free(msg->p_recv);
  free(msg);
}

int norvane_agent_send_message_to_mdc(send_to_mdc_msg *msg, norvane_agent_rsp_hdr *p_rsp) {
  if (msg == nullptr || p_rsp == nullptr || msg->len < 0 || (msg->len > 0 && msg->value == nullptr)) {
    ORU_LOG(ORU_LOG_ERROR, "send message to mdc: bad message");
    return p_rsp != nullptr ? fail(p_rsp, DA_ERR_PARA) : 1;
  }
  char ip[64] = {0};
  int port = 0;
  uint32_t nid = 0;
  if (get_ip_port_mdc_nid(ip, &port, &nid) != 0) return fail(p_rsp, DA_ERR_READ_NORVANE_FILE);
  const uint64_t req_id = op_net_alloc_req_id();
  nrv_message_head_t head{};
  if (agent_set_mdc_head(&head, static_cast<uint32_t>(msg->cmd), nid, &msg->seg, req_id, kAgentMdcSourceNid) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_set_mdc_head error");
    return fail(p_rsp, DA_ERR_SET_MSG_HEAD);
  }
  const size_t send_len = static_cast<size_t>(msg->len) + NRV_MSG_HEAD_LEN;
  auto *send = static_cast<char *>(ORU_MALLOC_SIZE_LIMITED(send_len));
  if (send == nullptr) return fail(p_rsp, DA_ERR_MALLOC_FAIL);
  memcpy(send, &head, NRV_MSG_HEAD_LEN);
  if (msg->len > 0) memcpy(send + NRV_MSG_HEAD_LEN, msg->value, static_cast<size_t>(msg->len));
  char *reply = nullptr;
  uint32_t reply_len = 0;
  int ret = handle_mdc_service(ip, port, nid, send, static_cast<uint32_t>(send_len), &reply, &reply_len, req_id);
  free(send);
  if (ret != 0) {
    // The transport may hand over what it read even when it fails.
    free(reply);
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service error");
    return fail(p_rsp, DA_ERR_MDC_CON);
  }
  const uint64_t least = static_cast<uint64_t>(static_cast<uint32_t>(msg->reserved_len)) + NRV_MSG_HEAD_LEN;
  if (reply == nullptr || static_cast<uint64_t>(reply_len) < least || reply_len < NRV_MSG_HEAD_LEN) {
    free(reply);
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error");
    return fail(p_rsp, DA_ERR_NET_RECV);
  }
  msg->recv_len = reply_len - NRV_MSG_HEAD_LEN;
  // A head-only reply still gets a (one-byte) buffer, so p_recv is set on every success.
  msg->p_recv = static_cast<char *>(calloc(1, msg->recv_len == 0 ? 1 : msg->recv_len));
  if (msg->p_recv == nullptr) {
    deploy_log_alloc_failure(errno, "malloc msg->p_recv failed.");
    free(reply);
    return fail(p_rsp, DA_ERR_MALLOC_FAIL);
  }
  memcpy(msg->p_recv, reply + NRV_MSG_HEAD_LEN, msg->recv_len);
  free(reply);
  return 0;
}

int get_ip_port_dgw_nid(char *p_ip, int *p_port, uint32_t *p_nid) {
  if (p_ip == nullptr || p_port == nullptr || p_nid == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "get_ip_port_dgw_nid para error");
    return -1;
  }
  const char *loop = g_inet_family[g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  int n = snprintf(p_ip, 64, "%s", loop);
  if (n < 0 || n >= 64) return -1;
  *p_nid = 0;
  char port[32] = {0};
  std::string file = nrv_rooted(kDgwCfg);
  if (read_profile_string("NRV_MID_DGW", "dgw_port", port, sizeof(port), "0", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get dgw ip and port from profile failed");
    return -1;
  }
  *p_port = atoi(port);
  return 0;
}

int norvane_agent_load_ko(const char *p_ko_type, uint16_t poolId) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_load_ko start. p_ko_type=%s, poolId=%d", p_ko_type != nullptr ? p_ko_type : "",
          poolId);
  if (p_ko_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_ko_type is null pointer, load ko failed");
    return DA_ERR_KO_LOAD;
  }
  if (strnlen(p_ko_type, 128) == 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_ko_type string len is 0, load ko failed");
    return DA_ERR_KO_LOAD;
  }
  char dir[256] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return DA_ERR_KO_LOAD;
  char cmd[512];
  int n = poolId == 0xFFFF
              ? snprintf(cmd, sizeof(cmd), "%s%s %s %s ", dir, "norvane_agent_handle.sh", "ko_operate", p_ko_type)
              : snprintf(cmd, sizeof(cmd), "%s%s %s %s %hu", dir, "norvane_agent_handle.sh", "ko_operate", p_ko_type,
                         poolId);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return DA_ERR_KO_LOAD;
  }
  shell_rsp rsp{};
  shell_operate_by_component(cmd, &rsp, kKoTimeout);
  if (rsp.status == 0) {
    ORU_LOG(ORU_LOG_INFO, "norvane_agent_load_ko end");
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "load %s failed, shell result=%u", p_ko_type, static_cast<unsigned>(rsp.status));
  if (strcmp(p_ko_type, "vbs_load_ko") == 0 && rsp.status == 2) return NRV_ERR_VBS_KO_LOAD_CONFLICT;
  return DA_ERR_KO_LOAD;
}

const sys_callback_t sys_callback_arry[SYS_CALLBACK_NUM] = {
    {"enable_sub_health_monitor", sys_sub_health_switch_row},
    {"enable_udp_check_monitor", sys_udp_check_switch_row},
    {"enable_pfc_storm_monitor", sys_storm_switch_row},
    {"enable_pause_storm_monitor", sys_storm_switch_row},
    {"enable_local_drop_monitor", sys_local_drop_switch_row},
    {"enable_nic_down_monitor", sys_nic_down_switch_row},
    {"enable_speed_down_monitor", sys_speed_down_switch_row},
    {"g_rdma_service_level", setRdmaParaCallBack},
    {"g_be_rdma_service_level", setRdmaParaCallBack},
    {"g_roce_flow_type", setRdmaParaCallBack},
    {"g_be_roce_flow_type", setRdmaParaCallBack},
};

bool sys_param_is_switch(const char *key) {
  if (key == nullptr) return false;
  const size_t n = strnlen(key, PARAMETER_KEY_LEN);
  for (const sys_callback_t &row : sys_callback_arry) {
    if (strncmp(row.key, key, n) == 0) return row.callback != setRdmaParaCallBack;
  }
  return false;
}

bool sys_switch_value_ok(const char *value) {
  return value != nullptr && (strcmp(value, "0") == 0 || strcmp(value, "1") == 0);
}

int sys_param_callback_funcs(const char *key, const char *value) {
  if (key == nullptr) return 0;
  const size_t n = strnlen(key, PARAMETER_KEY_LEN);
  for (const sys_callback_t &row : sys_callback_arry) {
    if (strncmp(row.key, key, n) == 0) return row.callback(key, value);
  }
  return 0;
}

int setRdmaParaCallBack(const char *key, const char *value) {
  if (key == nullptr || value == nullptr) return 1;
  const size_t n = strnlen(key, 21);
  if (strncmp(key, "g_rdma_service_level", n) == 0) g_agent_sys_val.roce_rdma_priority = atoi(value);
  char name[256];
  int copied = snprintf(name, sizeof(name), "%s", key);
  if (copied < 0 || static_cast<size_t>(copied) >= sizeof(name)) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed : %s, %s", key, value);
    return 1;
  }
  char file[256] = {0};
  if (DumpOruConfigFilePath(file, sizeof(file)) == 0) (void)set_conf_var(file, name, value);
  ORU_LOG(ORU_LOG_INFO, "set sys val,key=%s, value:%s", name, value);
  if (strcmp(name, "g_be_rdma_service_level") == 0 || strcmp(name, "g_be_roce_flow_type") == 0) {
    ORU_LOG(ORU_LOG_INFO, "No need config flow ctrl");
    return 0;
  }
  std::string cmd = nrv_rooted(kRoceMonitor) + " &";
  if (cmd.size() >= 512) {
    ORU_LOG(ORU_LOG_ERROR, "format command failed");
    return 0;
  }
  shell_rsp rsp{};
  shell_operate_without_return(cmd.c_str(), &rsp, kRoceMonitorTimeout);
  return 0;
}
