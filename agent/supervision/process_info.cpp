#include "process_info.h"

#include <errno.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>
#include <string>

#include "client_pool/agent_client_pool.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "presence.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "vbs_status.h"
#include "supervision_helpers.h"

namespace {

constexpr size_t kIpv4Cmp = 16;
constexpr size_t kIpv6Cmp = 64;
constexpr size_t kLineLen = 1024;

using supervision_helpers::node_of;

// The query comes from this node's own manager (or over loop-back).
bool manager_matches(const char *ip) {
  bool v6 = g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6;
  const nrv_ip_family_t &f = g_inet_family[v6 ? 1 : 0];
  if (strncmp(ip, f.loop_ip, strlen(f.loop_ip)) == 0) return true;
  return strncmp(ip, g_agent_sys_val.manager_ip, v6 ? kIpv6Cmp : kIpv4Cmp) == 0;
}

void log_record(const process_s &p) {
  ORU_LOG(ORU_LOG_INFO,
          "[PROCESS_INFO]:name=%s,pid=%d,status=%d,is_monitor=%d,para=%s,path=%s,slot=%d,alarm_threshold=%d,"
          "is_alarm=%d,send_alarm_status=%d,out_reason=%d,auto_in_times=%d,auto_in_reason_last_time=%d,"
          "auto_in_check_times=%d,avoid_shake_time=%d",
          p.name, p.pid, p.status, p.is_monitor, p.para, p.path, p.slot, p.alarm_threshold, p.is_alarm,
          p.send_alarm_status, p.out_reason, p.auto_in_times, p.auto_in_reason_last_time, p.auto_in_check_times,
          p.avoid_shake_time);
}

// "[%F %H:%M:%S:mmm]", or empty when the clock cannot be read.
std::string stamp() {
  struct timeval tv {};
  if (gettimeofday(&tv, nullptr) != 0) {
    oru_syslog(6, "%s", strerror(errno));
    oru_syslog(6, "gettimeofday failed.");
    return {};
  }
  struct tm t {};
  localtime_r(&tv.tv_sec, &t);
  char buf[64] = {0};
  size_t n = strftime(buf, sizeof(buf), "[%F %H:%M:%S", &t);
  snprintf(buf + n, sizeof(buf) - n, ":%03d]", static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

bool put(FILE *stream, const std::string &line) {
  if (fputs(line.substr(0, kLineLen - 1).c_str(), stream) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", strerror(errno));
    ORU_LOG(ORU_LOG_ERROR, "fputs file failed.");
    return false;
  }
  return true;
}

}  // namespace

int get_vbs_process_info(std::vector<process_s> *out, const char *manager_ip) {
  if (out == nullptr || manager_ip == nullptr) return 1;
  vbs_op_info_s_m rec{};
  if (copy_single_vbs_op_info_by_manager_ip_with_mutex(manager_ip, &rec) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "vbs process num is 0");
    return 0;
  }
  for (int i = 0; i < rec.vbs_num && i < CLIENT_POOL_MAX_INSTANCES; ++i) {
    const vbs_id_port_info_t &v = rec.vbs_sock_info[i].vbs_id_port_info;
    process_s p{};
    snprintf(p.name, sizeof(p.name), "VBS");
    snprintf(p.para, sizeof(p.para), "%u", v.vbs_nid);
    int ret = get_vbs_status(v.vbs_nid, v.vbs_port);
    if (ret != 0) ORU_LOG(ORU_LOG_INFO, "query_vbs_status failed, ret(%d).", ret);
    p.status = ret == 0 ? 0 : 1;
    out->push_back(p);
  }
  return 0;
}

int get_process_info(std::vector<process_s> *out, const char *process_name, const char *manager_ip) {
  if (out == nullptr || process_name == nullptr || manager_ip == nullptr) return DA_ERR_PARA;
  if (strcmp(process_name, "VBS") == 0) return get_vbs_process_info(out, manager_ip);
  process_monitor_t *m = nullptr;
  if (get_process_monitor(process_name, &m) != 0 || m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, " 'monitor' is NULL,get_process_monitor error ");
    return DA_ERR_PARA;
  }
  bool vfs = strcmp(process_name, "VFS") == 0;
  bool kvs = strcmp(process_name, "KVS") == 0;
  std::lock_guard<std::mutex> lock(m->process_monitor_lock);
  list_head_t *pos = nullptr;
  list_for_each(pos, &m->process_monitor_list) {
    if (node_of(pos)->process.status != 0) log_record(node_of(pos)->process);
  }
  if (!vfs && !kvs && !manager_matches(manager_ip)) {
    ORU_LOG(ORU_LOG_INFO, "global:%s,in:%s", g_agent_sys_val.manager_ip, manager_ip);
    ORU_LOG(ORU_LOG_INFO, "UVI not right, no process info");
    return 0;
  }
  size_t before = out->size();
  list_for_each(pos, &m->process_monitor_list) {
    const process_s &p = node_of(pos)->process;
    if (vfs || kvs) {
      // VFS and KVS by the manager's client table, whatever their supervision state.
      if ((vfs ? vfs_belongs_cluster(manager_ip, p.para) : kvs_belongs_cluster(manager_ip, p.para)) == 1) {
        out->push_back(p);
      }
      continue;
    }
    if (p.is_monitor != 0) {
      ORU_LOG(ORU_LOG_INFO, "get process no mointor stauts, para=%s, name=%s, is_monitor=%d", p.para, p.name,
              p.is_monitor);
      continue;
    }
    out->push_back(p);
  }
  if (out->size() == before) ORU_LOG(ORU_LOG_DEBUG, "%s process num is 0", process_name);
  return 0;
}

int get_process_info_by_manager_ip(std::vector<process_s> *out, const char *manager_ip, const char *process_name) {
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "get_process_info_bakeup para is NULL.");
    return DA_ERR_PARA;
  }
  out->clear();
  if (process_name == nullptr || strncmp(process_name, "ALL", 4) != 0) {
    return get_process_info(out, process_name, manager_ip);
  }
  for (const char *name : {"ZK", "MDC", "OSD", "VBS", "VFS", "KVS", "OPENSM", "JBODMNG"}) {
    int ret = get_process_info(out, name, manager_ip);
    if (ret != 0) return ret;
  }
  return 0;
}

int get_all_process_info(std::vector<process_s> *out) {
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "get_process_info_bakeup para is NULL.");
    return DA_ERR_PARA;
  }
  out->clear();
  for (process_monitor_t *m : all_process_monitors()) {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &m->process_monitor_list) { out->push_back(node_of(pos)->process); }
  }
  return 0;
}

int dump_monitor_info_to_file(FILE *stream) {
  if (stream == nullptr) return DA_ERR_WRITE_NORVANE_FILE;
  std::string t = stamp();
  if (t.empty()) return DA_ERR_INNER_ERROR;
  if (!put(stream, t + "Dump g_process_monitor_lists start. \n")) return DA_ERR_WRITE_NORVANE_FILE;
  for (process_monitor_t *m : all_process_monitors()) {
    std::lock_guard<std::mutex> lock(m->process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &m->process_monitor_list) {
      const process_s &p = node_of(pos)->process;
      char line[kLineLen];
      snprintf(line, sizeof(line),
               "\t monitor process info:name=%s,pid=%d,status=%d,is_monitor=%d,para=%s,path=%s,slot=%d,"
               "alarm_threshold=%d,is_alarm=%d,send_alarm_status=%d. \n",
               p.name, p.pid, p.status, p.is_monitor, p.para, p.path, p.slot, p.alarm_threshold, p.is_alarm,
               p.send_alarm_status);
      if (!put(stream, line)) return DA_ERR_WRITE_NORVANE_FILE;
    }
  }
  t = stamp();
  if (t.empty()) return DA_ERR_INNER_ERROR;
  if (!put(stream, t + "Dump g_process_monitor_lists end. \n")) return DA_ERR_WRITE_NORVANE_FILE;
  return 0;
}
