#include "deploy/vbs_monitor_add.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_runtime_cfg.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "core/agent_node.h"
#include "handlers/cluster_info_entries.h"
#include "handlers/mdc_exchange.h"
#include "client_pool/agent_vbs_notice.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kVbsMonitorScriptTimeout = 600;
constexpr int kLaunchCmdLen = 256;
constexpr int kVbsClearCmdLen = 512;
constexpr int kDefaultStartPolls = 60;
constexpr int kVbsConfPathLen = 256;
constexpr uint16_t kAllPools = 0xFFFF;  // the module loader's "every pool"

class VbsLock {
 public:
  VbsLock() { pthread_mutex_lock(&g_vbs_mutex); }
  ~VbsLock() { pthread_mutex_unlock(&g_vbs_mutex); }
  VbsLock(const VbsLock &) = delete;
  VbsLock &operator=(const VbsLock &) = delete;
};

int record_count(const add_vbs_req_v52 *req) {
  return req->vbs_info == nullptr ? 0 : req->vbs_info_len / static_cast<int>(sizeof(vbs_id_port_info));
}

// "<script dir>norvane_agent_handle.sh <words>", each word quoted so that it reaches the script as one
// argument; "" when a word is refused or the line does not fit in limit bytes.
std::string handle_line(std::initializer_list<std::string> words, size_t limit) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return "";
  std::string line = std::string(dir) + "norvane_agent_handle.sh";
  for (const std::string &w : words) {
    std::string q = OruShellQuote(w);
    if (q.empty()) return "";
    line += " " + q;
  }
  return line.size() < limit ? line : "";
}

const char *cluster_loop_ip() {
  return g_inet_family[g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
}

// The slots of a new entry: every VBS not started, no connection.
int fill_slots(vbs_op_info_s_m *out, const vbs_id_port_info *vbs_info, int num) {
  if (num > VBS_MAX_PER_MANAGER) {
    ORU_LOG(ORU_LOG_ERROR, "too many vbs num %d / %d", num, VBS_MAX_PER_MANAGER);
    return 1;
  }
  if (num > 0 && vbs_info == nullptr) return 1;
  out->vbs_num = num;
  for (int i = 0; i < num; ++i) {
    out->vbs_sock_info[i].vbs_id_port_info.vbs_nid = vbs_info[i].vbs_nid;
    out->vbs_sock_info[i].vbs_id_port_info.vbs_port = vbs_info[i].vbs_port;
    out->vbs_sock_info[i].vbs_status = 0;
    out->vbs_sock_info[i].vbs_sock = -1;
  }
  return 0;
}

// The uniqueness test; the caller holds g_vbs_mutex.
int id_or_port_in_use_locked(const vbs_op_info_s_m *cand) {
  const vbs_op_info_s_m *rec = g_vbs_op_info.head;
  for (int i = 0; rec != nullptr && i < g_vbs_op_info.vbs_manager_num; ++i, rec = rec->next) {
    for (int j = 0; j < rec->vbs_num && j < CLIENT_POOL_MAX_INSTANCES; ++j) {
      const auto &have = rec->vbs_sock_info[j].vbs_id_port_info;
      for (int k = 0; k < cand->vbs_num && k < CLIENT_POOL_MAX_INSTANCES; ++k) {
        const auto &want = cand->vbs_sock_info[k].vbs_id_port_info;
        if (want.vbs_nid == have.vbs_nid) {
          ORU_LOG(ORU_LOG_ERROR, "Failed to check vbs nid, nid [%u] has been used.", want.vbs_nid);
          return DA_ERR_ADD_VBS_ID_IS_USED;
        }
        if (want.vbs_port == have.vbs_port) {
          ORU_LOG(ORU_LOG_ERROR, "Failed to check vbs port, port [%u] has been used.", want.vbs_port);
          return DA_ERR_ADD_VBS_PORT_IS_USED;
        }
      }
    }
  }
  return 0;
}

void push_head_locked(vbs_op_info_s_m *rec) {
  rec->next = g_vbs_op_info.head;
  g_vbs_op_info.head = rec;
  ++g_vbs_op_info.vbs_manager_num;
}

int vbs_conf_path(char *path, size_t size) {
  if (OruDumpVbsConfigFilePath(path, size) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed.");
    return DA_ERR_INNER_ERROR;
  }
  return 0;
}

int copy_cluster_info_to_usb() {
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfClusterInfoFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh norvane_cluster_info to usb failed");
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  return 0;
}

}  // namespace

int start_vbs_service_inner(const vbs_id_port_info *vbs_info, uint32_t num, const char *vbs_conf) {
  if (vbs_info == nullptr || num == 0 || vbs_conf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "vbs_info is null");
    return DA_ERR_ADD_VBS;
  }
  for (uint32_t i = 0; i < num; ++i) {
    const std::string cmd = handle_line({"add_vbs", std::to_string(vbs_info[i].vbs_nid), vbs_conf, "0"}, kLaunchCmdLen);
    shell_rsp rsp{};
    if (cmd.empty()) {
      // A long sandbox root can leave the line no room (rootpath/root_limits.h): refused, never cut.
      ORU_LOG(ORU_LOG_ERROR, "the start line of vbs %d with %s is refused: longer than its %d bytes, or a word it "
              "cannot quote", vbs_info[i].vbs_nid, vbs_conf, kLaunchCmdLen);
      rsp.status = 1;
    } else {
      shell_operate_without_return_reset_sigchld(cmd.c_str(), &rsp, kVbsMonitorScriptTimeout);
    }
    if (rsp.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "start vbs  failed, vbs_id is %d,retrun code is %d", vbs_info[i].vbs_nid, rsp.status);
      return DA_ERR_ADD_VBS;
    }
  }
  return 0;
}

int get_vbs_start_num(const vbs_id_port_info *vbs_info, uint16_t vbs_num, int *success_num) {
  bool up[VBS_MAX_PER_MANAGER] = {false};
  for (uint16_t i = 0; i < vbs_num && i < VBS_MAX_PER_MANAGER; ++i) {
    if (up[i]) continue;
    if (query_vbs_status_new(vbs_info[i].vbs_nid, vbs_info[i].vbs_port) == 0) {
      up[i] = true;
      ++*success_num;
    }
  }
  return 0;
}

int start_vbs_service(const vbs_id_port_info *vbs_info, uint16_t vbs_num, const char *vbs_conf_file) {
  if (vbs_info == nullptr || vbs_conf_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed.");
    return DA_ERR_PARA;
  }
  int limit = 0;
  if (agent_time_out_get("start_vbs_time_out", &limit) != 0) {
    limit = kDefaultStartPolls;
    ORU_LOG(ORU_LOG_ERROR, "get start vbs timeout from conf fail.");
  }
  if (start_vbs_service_inner(vbs_info, vbs_num, vbs_conf_file) != 0) return DA_ERR_ADD_VBS;
  for (int polls = 0; polls < limit;) {
    int started = 0;
    (void)get_vbs_start_num(vbs_info, vbs_num, &started);
    nrv_wait_sleep_ms(1000);
    ++polls;
    ORU_LOG(ORU_LOG_INFO, "start vbs success %d in %d at time %d", started, vbs_num, polls);
    if (started == vbs_num) {
      ORU_LOG(ORU_LOG_INFO, "start all(%d) vbs process success.", vbs_num);
      return 0;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "check start process always failed,process is VBS,num is %d.", vbs_num);
  return DA_ERR_START_PROCESS_TIMEOUT;
}

int check_vbs_id_and_port_exists(const vbs_op_info_s_m *p_vbs_op_info) {
  if (p_vbs_op_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  VbsLock lock;
  return id_or_port_in_use_locked(p_vbs_op_info);
}

int GetVbsOpInfoInNewVer(const add_vbs_req_v52 *p_vbs_info, vbs_op_info_s_m *out) {
  if (p_vbs_info == nullptr || out == nullptr || p_vbs_info->manager_ip == nullptr) return 1;
  const int n1 = snprintf(out->manager_ip, sizeof(out->manager_ip), "%.63s", p_vbs_info->manager_ip);
  const int n2 = snprintf(out->vbs_ip, sizeof(out->vbs_ip), "%.63s", cluster_loop_ip());
  if (n1 < 0 || n2 < 0) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed.");
    return 1;
  }
  return fill_slots(out, p_vbs_info->vbs_info, record_count(p_vbs_info));
}

int GetVbsOpInfoInOldVer(const add_vbs_req_v52 *p_vbs_info, vbs_op_info_s_m *out) {
  if (p_vbs_info == nullptr || out == nullptr || p_vbs_info->manager_ip == nullptr) return 1;
  const int n1 = snprintf(out->manager_ip, sizeof(out->manager_ip), "%.16s", p_vbs_info->manager_ip);
  const int n2 = snprintf(out->vbs_ip, sizeof(out->vbs_ip), "%s", "127.0.0.1");
  if (n1 < 0 || n2 < 0) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed.");
    return 1;
  }
  return fill_slots(out, p_vbs_info->vbs_info, record_count(p_vbs_info));
}

int add_vbs_node(const add_vbs_req_v52 *p_vbs_info, uint8_t version) {
  auto *rec = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "add_vbs_node malloc fail.");
    return 1;
  }
  const int filled = is_new_ip_struct_version(version) ? GetVbsOpInfoInNewVer(p_vbs_info, rec)
                                                       : GetVbsOpInfoInOldVer(p_vbs_info, rec);
  if (filled != 0) {
    free(rec);
    return 1;
  }
  // One hold for the test and the insertion: two adds of one id never both register.
  VbsLock lock;
  const int used = id_or_port_in_use_locked(rec);
  if (used != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to check vbs id and port.");
    free(rec);
    return used;
  }
  push_head_locked(rec);
  return 0;
}

int add_expansion_vbs_node(const char *manager_ip, const vbs_id_port_info *vbs_info, uint16_t vbs_num) {
  if (vbs_num > VBS_MAX_PER_MANAGER) {
    ORU_LOG(ORU_LOG_ERROR, "too many vbs num %hu / %d", vbs_num, VBS_MAX_PER_MANAGER);
    return 1;
  }
  if (manager_ip == nullptr || (vbs_num > 0 && vbs_info == nullptr)) return 1;
  auto *tmp = static_cast<vbs_op_info_s_m *>(calloc(1, sizeof(vbs_op_info_s_m)));
  if (tmp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "add_expansion_vbs_node malloc fail.");
    return 1;
  }
  if (snprintf(tmp->manager_ip, sizeof(tmp->manager_ip), "%.63s", manager_ip) < 0 ||
      snprintf(tmp->vbs_ip, sizeof(tmp->vbs_ip), "%.63s", cluster_loop_ip()) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "strcpy_s failed.");
    free(tmp);
    return 1;
  }
  (void)fill_slots(tmp, vbs_info, vbs_num);
  VbsLock lock;
  const int used = id_or_port_in_use_locked(tmp);
  if (used != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to check add vbs id and port.");
    free(tmp);
    return used;
  }
  vbs_op_info_s_m *have = get_vbs_op_info_by_manager_ip(manager_ip);
  if (have == nullptr) {
    push_head_locked(tmp);
    return 0;
  }
  // An entry holds 10 VBS: an expansion past that is refused whole, so no launched VBS goes unlisted.
  if (have->vbs_num + vbs_num > VBS_MAX_PER_MANAGER) {
    ORU_LOG(ORU_LOG_ERROR, "too many vbs num %d / %d", have->vbs_num + vbs_num, VBS_MAX_PER_MANAGER);
    free(tmp);
    return 1;
  }
  for (int i = 0; i < vbs_num; ++i) have->vbs_sock_info[have->vbs_num + i] = tmp->vbs_sock_info[i];
  have->vbs_num += vbs_num;
  free(tmp);
  return 0;
}

int notify_vbs_process_by_sig(const char *manager_ip) {
  ORU_LOG(ORU_LOG_INFO, "dynamic_conf_notify_process_by_sig:is beginning sigusr2 :%d,ALL_POOL :%hu", ORU_NOTIFY_SIGNAL,
          AGENT_ALL_POOL);
  if (dynamic_conf_notify_process_by_sig(AGENT_ALL_POOL, manager_ip, CHANGE_CFG_VBS, ORU_NOTIFY_SIGNAL) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "notify process fail");
    return 1;
  }
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0 || refresh_file_to_usb(file) != 0) return 1;
  return 0;
}

int vbs_monitor_add_v52(add_vbs_req_v52 *req, uint8_t version) {
  if (req == nullptr || req->manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_vbs_v52");
    return DA_ERR_PARA;
  }
  const int count = record_count(req);
  if (count > VBS_MAX_PER_MANAGER) {
    ORU_LOG(ORU_LOG_ERROR, "input vbs num(%d) over max num(%d)", count, VBS_MAX_PER_MANAGER);
    return DA_ERR_PARA;
  }
  char path[kVbsConfPathLen] = {0};
  int ret = vbs_conf_path(path, sizeof(path));
  if (ret != 0) return ret;
  ret = vbs_deploy_write_cfg(req, path, version);
  if (ret != 0) return ret;
  ret = add_vbs_node(req, version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to add vbs node into memory.retcode=%d", ret);
    return ret;
  }
  ret = norvane_agent_load_ko("vbs_load_ko", kAllPools);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "load vsc.ko failed when add vbs.");
    return ret;
  }
  ret = start_vbs_service(req->vbs_info, static_cast<uint16_t>(count), path);
  if (ret != 0) return ret;
  if (set_norvane_cluster_vbs_info(req->vbs_info, static_cast<uint16_t>(count), req->manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_vbs_info  failed");
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  return copy_cluster_info_to_usb();
}

int vbs_monitor_expansion_v52(add_vbs_req_v52 *req, uint8_t version) {
  if (req == nullptr || req->manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_vbs");
    return DA_ERR_PARA;
  }
  const int count = record_count(req);
  if (count > VBS_MAX_PER_MANAGER) {
    ORU_LOG(ORU_LOG_ERROR, "start_expansion_vbs_to_monitor input vbs num(%d) over max num(%d)", count,
            VBS_MAX_PER_MANAGER);
    return DA_ERR_PARA;
  }
  if (command_parameter_check(req->manager_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip is invalid");
    return DA_ERR_PARA;
  }
  char path[kVbsConfPathLen] = {0};
  int ret = vbs_conf_path(path, sizeof(path));
  if (ret != 0) return ret;
  ret = vbs_deploy_write_expansion_cfg(req, path, version);
  if (ret != 0) return ret;
  if (vbs_deploy_write_port_groups(&req->pg_info, path) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_port_group_info_vbs_file group info info to vbs conf to file failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  ret = add_expansion_vbs_node(req->manager_ip, req->vbs_info, static_cast<uint16_t>(count));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to add vbs_v10 node into memory.retcode=%d", ret);
    return ret;
  }
  ret = norvane_agent_load_ko("vbs_load_ko", kAllPools);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "load vsc.ko failed when add vbs.");
    return ret;
  }
  ret = start_vbs_service(req->vbs_info, static_cast<uint16_t>(count), path);
  if (ret != 0) return ret;
  if (notify_vbs_process_by_sig(req->manager_ip) == 1) return DA_ERR_PROCESS_MONITOR;
  if (set_expansion_norvane_cluster_vbs_info(req->manager_ip, req->vbs_info, static_cast<uint16_t>(count)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_vbs_info  failed");
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  return copy_cluster_info_to_usb();
}

int vbs_monitor_remove(const char *manager_ip, const vbs_id_port_info *vbs_info, int num) {
  if (manager_ip == nullptr || vbs_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, " input para error");
    return 1;
  }
  char path[kVbsConfPathLen] = {0};
  (void)vbs_conf_path(path, sizeof(path));
  for (int i = 0; i < num; ++i) {
    const int32_t id = static_cast<int32_t>(vbs_info[i].vbs_nid);
    const std::string cmd = handle_line({"clear_vbs", manager_ip, std::to_string(id)}, kVbsClearCmdLen);
    shell_rsp rsp{};
    if (cmd.empty()) {
      rsp.status = 1;
    } else {
      shell_operate_by_component(cmd.c_str(), &rsp, kVbsMonitorScriptTimeout);
    }
    if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "stop vbs process failed, process name is %s", "VBS");
    if (vbs_deploy_rollback_expansion_cfg(manager_ip, id, path) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write vbs info to vbs conf to file failed.");
    }
    int remaining = 0;
    (void)clear_vbs_info_by_id(manager_ip, static_cast<uint32_t>(id), &remaining);
    if (clear_norvane_cluster_vbs_by_id_and_fresh(manager_ip, id) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear_norvane_cluster_vbs_by_id_and_fresh  failed ");
    }
  }
  return 0;
}
