#include "vbs_start.h"

#include <stdlib.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "client_pool/agent_client_pool.h"
#include "client_pool/agent_vbs_notice.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "core/agent_node.h"
#include "monitor_ops.h"
#include "process_monitor.h"
#include "script_line.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_timer.h"
#include "vbs_status.h"

namespace {

constexpr int kVbsStartTimeout = 600;
constexpr int kVbsStatusTimeout = 5;
constexpr int kDefaultWait = 60;

// A copy of the manager's VBS record, taken under g_vbs_mutex.
bool copy_vbs(const char *manager_ip, vbs_op_info_s_m *out) {
  PthreadLock lock(&g_vbs_mutex);
  vbs_op_info_s_m *rec = get_vbs_op_info_by_manager_ip(manager_ip);
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "g_vbs_mutex get vbs op info by manager_ip[%s] fail.", manager_ip);
    return false;
  }
  *out = *rec;
  out->next = nullptr;
  return true;
}

std::string vbs_conf() {
  char path[256] = {0};
  if (OruDumpVbsConfigFilePath(path, sizeof(path)) != 0) return {};
  return path;
}

}  // namespace

int start_vbs_by_manager_ip(const char *manager_ip, int is_start_vbs) {
  if (manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_ip");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "start_vbs_by_manager_ip[%s] start.", manager_ip);
  vbs_op_info_s_m rec{};
  if (!copy_vbs(manager_ip, &rec)) return -1;
  ORU_LOG(ORU_LOG_INFO, "vbs_info: cur_manager_ip[%s] cur_vbs_num[%d]", rec.manager_ip, rec.vbs_num);
  const char *op = is_start_vbs != 0 ? "check_and_add_vbs" : "check_and_restart_vbs";
  std::string conf = vbs_conf();
  for (int i = 0; i < rec.vbs_num && i < CLIENT_POOL_MAX_INSTANCES; ++i) {
    uint32_t nid = rec.vbs_sock_info[i].vbs_id_port_info.vbs_nid;
    std::string cmd = script_line("norvane_agent_handle.sh", {op, std::to_string(nid), conf, "0"});
    shell_rsp rsp{};
    if (cmd.empty() || conf.empty()) {
      rsp.status = -1;
    } else {
      shell_operate(cmd.c_str(), &rsp, kVbsStartTimeout);
    }
    if (rsp.status == 1) {
      ORU_LOG(ORU_LOG_INFO, "vbs process already exists");
    } else if (rsp.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "start_process failed, command=%s", cmd.c_str());
    } else {
      ORU_LOG(ORU_LOG_INFO, "process_monitor is starting..., vbs_nid is %u", nid);
    }
  }
  return 0;
}

int start_vfs_by_manager_ip(const char *manager_ip) {
  if (manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_ip");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "start_vfs_by_manager_ip[%s] start.", manager_ip);
  vfs_op_info_s_m rec{};
  {
    PthreadLock lock(&g_vfs_mutex);
    vfs_op_info_s_m *r = get_vfs_op_info_by_manager_ip(manager_ip);
    if (r == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get vfs op info by manager_ip[%s] fail.", manager_ip);
      return -1;
    }
    rec = *r;
    rec.next = nullptr;
  }
  ORU_LOG(ORU_LOG_INFO, "vfs_info: cur_manager_ip[%s] cur_vfs_num[%d]", rec.manager_ip, rec.vfs_num);
  for (int i = 0; i < rec.vfs_num && i < CLIENT_POOL_MAX_INSTANCES; ++i) {
    std::string para = std::to_string(rec.vfs_sock_info[i].vfs_id_port_info.vfs_nid);
    if (add_monitor_process("VFS", para.c_str(), NO_POOL_ID, 0, 1) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add monitor process=%s failed", para.c_str());
      return DA_ERR_PROCESS_MONITOR;
    }
  }
  return 0;
}

int get_vbs_proc_count(const char *manager_ip, int *running, int *total) {
  if (manager_ip == nullptr || running == nullptr || total == nullptr) return DA_ERR_PARA;
  vbs_op_info_s_m rec{};
  if (!copy_vbs(manager_ip, &rec)) return -1;
  int n = 0;
  for (int i = 0; i < rec.vbs_num && i < CLIENT_POOL_MAX_INSTANCES; ++i) {
    std::string cmd =
        script_line("norvane_agent_handle_monitor_process.sh",
                    {"monitor_process", "vbs_status", std::to_string(rec.vbs_sock_info[i].vbs_id_port_info.vbs_nid)});
    if (cmd.empty()) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s error");
      return -1;
    }
    shell_rsp rsp{};
    shell_operate(cmd.c_str(), &rsp, kVbsStatusTimeout);
    if (rsp.status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "fail to run cmd: %s", cmd.c_str());
      return DA_ERR_RUN_SHELL;
    }
    if (atoi(rsp.value) > 0) ++n;
  }
  *running = n;
  *total = rec.vbs_num;
  return 0;
}

int check_vbs_all_start(const char *manager_ip) {
  int running = 0;
  int total = 0;
  if (get_vbs_proc_count(manager_ip, &running, &total) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_vbs_proc_count by manager_ip[%s] fail.", manager_ip == nullptr ? "" : manager_ip);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "[vbs_start] vbs start success num: %d, total vbs num: %d", running, total);
  return running == total ? 0 : 1;
}

int waiting_all_vbs_start_success(const char *manager_ip) {
  int wait = 0;
  if (agent_time_out_get("start_vbs_time_out", &wait) == 0) {
    ORU_LOG(ORU_LOG_INFO, "get start vbs timeout from conf success %d", wait);
  } else {
    wait = kDefaultWait;
    ORU_LOG(ORU_LOG_INFO, "get start vbs timeout from conf failed, reset to default %d", wait);
  }
  vbs_op_info_s_m rec{};
  int ret = copy_single_vbs_op_info_by_manager_ip_with_mutex(manager_ip, &rec);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get vbs op info by manager ip[%s] failed %d", manager_ip == nullptr ? "" : manager_ip, ret);
    return -1;
  }
  std::array<int, CLIENT_POOL_MAX_INSTANCES> state;
  state.fill(1);
  nrv_u64 now = 0;
  (void)agent_get_sys_uptime_seconds(&now);
  const nrv_u64 end = now + static_cast<nrv_u64>(wait < 0 ? 0 : wait);
  int num = rec.vbs_num < CLIENT_POOL_MAX_INSTANCES ? rec.vbs_num : CLIENT_POOL_MAX_INSTANCES;
  while (now <= end) {
    int started = 0;
    for (int i = 0; i < num; ++i) {
      if (state[i] == 0) {
        ++started;
        continue;
      }
      const vbs_id_port_info_t &v = rec.vbs_sock_info[i].vbs_id_port_info;
      state[i] = query_vbs_status_new(v.vbs_nid, v.vbs_port);
    }
    if (started == num) {
      ORU_LOG(ORU_LOG_INFO, "all vbs by manager ip[%s] startup success, goto refresh its status to cache", manager_ip);
      return update_vbs_process_status();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (agent_get_sys_uptime_seconds(&now) != 0) break;
  }
  ORU_LOG(ORU_LOG_ERROR, "all vbs by manager ip[%s] cannot startup in %d seconds", manager_ip, wait);
  return 1;
}
