#include "rep/component_query.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "component_monitor/component_mon.h"
#include "component_monitor/mon_cfg.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr nrv_u32 kQueryBody = BodyLayoutSize(kComponentInfoBody, 0);
static_assert(kQueryBody == BodyLayoutSize(kComponentInfoToolBody, 0));
constexpr int kCheckTimeout = 10;

template <size_t N>
void copy_field(char (&dst)[N], const char *src) {
  snprintf(dst, N, "%.*s", static_cast<int>(N - 1), src);
}

// The asker: the loop-back text of the manager family (over the family's width) or manager_ip (over
// 64 characters). An empty text is neither.
bool asker_legal(const char *ip) {
  const nrv_ip_family_t &fam = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0];
  if (ip[0] == '\0') return false;
  return strncmp(ip, fam.loop_ip, fam.ip_lenth) == 0 || strncmp(ip, g_agent_sys_val.manager_ip, 64) == 0;
}

// Appends the monitored processes of one group. 0 or 1 (array kept as it was).
int get_process_info_by_component(const component &group, process_info_q **array, nrv_u32 *count) {
  nrv_u32 monitored = 0;
  for (const component_process &p : group.process) {
    if (p.is_monitor == 0) ++monitored;
  }
  if (monitored == 0) {
    ORU_LOG(ORU_LOG_INFO, "%s process num is 0", group.type);
    return 0;
  }
  if (realloc_proc_arry(array, *count + monitored) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "realloc_proc_arry failed.");
    return 1;
  }
  memset(*array + *count, 0, sizeof(process_info_q) * monitored);
  for (const component_process &p : group.process) {
    if (p.is_monitor != 0) continue;
    process_info_q &q = (*array)[(*count)++];
    copy_field(q.component_type, p.logo.component_type);
    q.clusterId = p.logo.clusterId;
    copy_field(q.process_type, p.logo.process_type);
    copy_field(q.para, p.logo.para);
    copy_field(q.status, p.status == PROCESS_RUNING ? "OK" : "NOK");
  }
  return 0;
}

int norvane_agent_query_cloudbackup_process(process_info_q **array, nrv_u32 *count) {
  process_info_q entry{};
  if (norvane_agent_query_cloudbackup_process_by_script(&entry) != 0) {
    ORU_LOG(ORU_LOG_WARN, "norvane_agent_query_cloudbackup_process_by_script failed.");
    return 1;
  }
  if (realloc_proc_arry(array, *count + 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "realloc_proc_arry failed.");
    return 1;
  }
  (*array)[(*count)++] = entry;
  return 0;
}

}  // namespace

int realloc_proc_arry(process_info_q **array, nrv_u32 count) {
  if (array == nullptr || count == 0) return 1;
  auto *grown = static_cast<process_info_q *>(realloc(*array, sizeof(process_info_q) * count));
  if (grown == nullptr) return 1;
  *array = grown;
  return 0;
}

int norvane_agent_query_cloudbackup_process_by_script(process_info_q *answer) {
  if (answer == nullptr) return 1;
  shell_rsp rsp{};
  int ret = run_agent_script("norvane_agent_handle.sh", "cloudbackup", {"status"}, 60, &rsp);
  ORU_LOG(ORU_LOG_INFO, "query cloudbackup status, status is %d,value is %s", ret, rsp.value);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_WARN, "run status CloudBackup process script error,maybe it is not exists.");
    return 1;
  }
  nrv_u32 cluster = 0;
  char ls_id[6] = {0};
  char state[5] = {0};
  if (sscanf(rsp.value, "%u@%5[^@]@%4s", &cluster, ls_id, state) < 3) {
    ORU_LOG(ORU_LOG_ERROR, "sscanf_s failed.");
    return 1;
  }
  *answer = process_info_q{};
  copy_field(answer->component_type, "dr");
  answer->clusterId = cluster;
  copy_field(answer->process_type, "cloudbackup");
  copy_field(answer->para, ls_id);
  copy_field(answer->status, strcmp(state, "OK") == 0 ? "OK" : "NOK");
  return 0;
}

int norvane_agent_query_component_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (p_req->value == nullptr || p_req->length != kQueryBody) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  char ip[kQueryBody] = {0};
  memcpy(ip, p_req->value, kQueryBody - 1);
  if (!asker_legal(ip)) {
    ORU_LOG(ORU_LOG_INFO, "UVI not right, no process info, global:%s,in:%s", g_agent_sys_val.manager_ip, ip);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  process_info_q *array = nullptr;
  nrv_u32 count = 0;
  component_mon_lock();
  for (const component &group : g_component_mon.component) {
    if (get_process_info_by_component(group, &array, &count) != 0) {
      component_mon_unlock();
      free(array);
      p_rsp->status = DA_ERR_QUERY_PROCESS_INFO;
      return 1;
    }
  }
  component_mon_unlock();
  // The script can take a minute: it runs on the copy, without the registry lock.
  if (norvane_agent_query_cloudbackup_process(&array, &count) != 0) {
    ORU_LOG(ORU_LOG_WARN, "norvane_agent_query_cloudbackup_process occur error");
  }
  const size_t size = sizeof(nrv_u32) + sizeof(process_info_q) * count;
  auto *body = static_cast<uint8_t *>(calloc(1, size));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc query response error");
    free(array);
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  memcpy(body, &count, sizeof(count));
  for (nrv_u32 i = 0; i < count; ++i) {
    const process_info_q &q = array[i];
    ORU_LOG(ORU_LOG_DEBUG,
            "query process information: component_type is %s, cluster_id is %u, process_type is %s,  process_id is "
            "%s, process_status is %s, ",
            q.component_type, q.clusterId, q.process_type, q.para, q.status);
    memcpy(body + sizeof(nrv_u32) + i * sizeof(process_info_q), &q, sizeof(q));
  }
  free(array);
  free(p_rsp->value);
  p_rsp->value = body;
  p_rsp->length = static_cast<nrv_u32>(size);
  ORU_LOG(ORU_LOG_DEBUG, "query process successfully");
  return 0;
}

int check_component_process_by_type_no_cluster_id(const char *component_type, const char *process_type) {
  component_mon_lock();
  int found = hb_find_process_type_no_cluster_id(component_type, process_type);
  component_mon_unlock();
  if (found == 0) {
    ORU_LOG(ORU_LOG_ERROR, "process is exist(component_type=%s process_type=%s)", component_type, process_type);
    return DA_ERR_CHECK_SERVICE_NODE;
  }
  if (component_monitor_script("check", "check_type_no_cluster_id", {process_type, component_type}, kCheckTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process config file is exist(component_type=%s process_type=%s)", component_type,
            process_type);
    return DA_ERR_CHECK_SERVICE_NODE;
  }
  return 0;
}

int check_component_process_by_type(const char *component_type, nrv_u32 cluster_id, const char *process_type) {
  component_mon_lock();
  int found = hb_find_process_type(component_type, cluster_id, process_type);
  component_mon_unlock();
  if (found == 0) {
    ORU_LOG(ORU_LOG_ERROR, "process is exist(component_type=%s process_type=%s clusterId=%u)", component_type,
            process_type, cluster_id);
    return DA_ERR_CHECK_SERVICE_NODE;
  }
  const std::string mon = component_mon_file(component_type, cluster_id);
  const std::string cid = std::to_string(cluster_id);
  if (component_monitor_script("check", "check_type", {mon, process_type, cid, component_type}, kCheckTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process config file is exist(component_type=%s process_type=%s clusterId=%u)",
            component_type, process_type, cluster_id);
    return DA_ERR_CHECK_SERVICE_NODE;
  }
  return 0;
}

int check_component_process_by_id(const char *component_type, nrv_u32 cluster_id, const char *process_type,
                                  nrv_s16 process_id) {
  char id[8] = {0};
  snprintf(id, sizeof(id), "%hd", process_id);
  component_mon_lock();
  int found = hb_find_process(component_type, cluster_id, process_type, id);
  component_mon_unlock();
  if (found == 0) {
    ORU_LOG(ORU_LOG_ERROR, "process is exist(component_type=%s process_type=%s clusterId=%u process=%s)",
            component_type, process_type, cluster_id, id);
    return DA_ERR_CHECK_SERVICE_NODE;
  }
  const std::string mon = component_mon_file(component_type, cluster_id);
  if (component_monitor_script("check", "check_id", {mon, process_type, id}, kCheckTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process config file is exist(component_type=%s process_type=%s clusterId=%u process=%s)",
            component_type, process_type, cluster_id, id);
    return DA_ERR_CHECK_SERVICE_NODE;
  }
  return 0;
}

int norvane_agent_check_component_process(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  constexpr nrv_u32 kLen = BodyLayoutSize(kCheckComponentBody, 0);
  if (p_req->length != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", kLen, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  component_check_process_req_t req{};
  memcpy(&req, p_req->value, sizeof(req));
  req.process_type[sizeof(req.process_type) - 1] = '\0';
  // The process type reaches the registry and a script line like the component type does.
  if (check_service_name_legal(req.component_type, 64) != 0 || check_service_name_legal(req.process_type, 32) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  const nrv_u32 cluster = req.controlClusterId;
  const nrv_s16 nodeid = req.nodeid;
  ORU_LOG(ORU_LOG_INFO, "to be check process. component_type=%s cluster=%u process_name=%s, process_id=%d",
          req.component_type, cluster, req.process_type, nodeid);
  int ret = 0;
  if (cluster == 0xFFFFFFFFu) {
    ORU_LOG(ORU_LOG_INFO, "check process by type no cluster id");
    if (nodeid != -1) {
      ORU_LOG(ORU_LOG_ERROR, "check node id fail: %d", nodeid);
      p_rsp->status = DA_ERR_PARA;
      return 1;
    }
    ret = check_component_process_by_type_no_cluster_id(req.component_type, req.process_type);
    ORU_LOG(ORU_LOG_INFO, "%s", ret == 0 ? "check process by type no cluster id successfully"
                                         : "check process by type no cluster fail");
  } else if (nodeid == -1) {
    ORU_LOG(ORU_LOG_INFO, "check process by type");
    ret = check_component_process_by_type(req.component_type, cluster, req.process_type);
    ORU_LOG(ORU_LOG_INFO, "%s", ret == 0 ? "check process by type successfully" : "check process by type fail");
  } else {
    ORU_LOG(ORU_LOG_INFO, "check process by id");
    ret = check_component_process_by_id(req.component_type, cluster, req.process_type, nodeid);
    ORU_LOG(ORU_LOG_INFO, "%s", ret == 0 ? "check process by id successfully" : "check process by id fail");
  }
  p_rsp->status = ret;
  return ret == 0 ? 0 : 1;
}
