// The gathering functions of the MDC, VBS and OSD rows: each query goes out on its own connection and
// its answer (or time-out) reaches fill_process_alarms through the asynchronous channel.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "core/agent_node.h"
#include "devmon/devmon.h"
#include "proc_alarm/proc_alarm.h"
#include "supervision/process_monitor.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

constexpr uint32_t kAlarmQueryLen = NRV_MSG_HEAD_LEN + 64;  // 162: the head and 64 zero bytes
constexpr int kNodeTypeMdc = 0;
constexpr int kNodeTypeOsd = 1;
constexpr int kNodeTypeVbs = 2;

struct AlarmTarget {
  const char *ip;
  int port;
  uint32_t nid;
  int nodetype;
  uint32_t timeout;
};

// Hands one query to the channel. On success the channel owns the request, the context and the
// query's node id; on failure everything is released here and the sender's code returned.
int send_alarm_query(const nrv_message_head_t &head, const AlarmTarget &to, req_meta_data *meta,
                     all_process_alarm_t *all, const char *name, const char *para) {
  auto *req = static_cast<norvane_agent_req_hdr *>(calloc(1, sizeof(norvane_agent_req_hdr)));
  if (req != nullptr) req->value = static_cast<uint8_t *>(calloc(1, kAlarmQueryLen));
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_send_message_to_mdc malloc failed");
    norvane_agent_req_free(req);
    net_release_req_meta(meta);
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(req->value, &head, sizeof head);
  req->length = kAlarmQueryLen;
  auto *args = static_cast<fill_alarm_args_t *>(calloc(1, sizeof(fill_alarm_args_t)));
  if (args == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fill_alarm_args failed.");
    norvane_agent_req_free(req);
    net_release_req_meta(meta);
    return DA_ERR_MALLOC_FAIL;
  }
  args->all_process_alarms = all;
  snprintf(args->process_name, sizeof args->process_name, "%s", name);
  snprintf(args->process_para, sizeof args->process_para, "%s", para);
  process_net_info info{meta->req_id, to.timeout, to.nodetype, meta->agent_id};
  int ret = handle_norvane_service_with_timeout(req, to.ip, to.port, to.nid, &info, args);
  if (ret != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "call handle service with timeout error");
    norvane_agent_req_free(req);
    free(args);
    net_release_req_meta(meta);
  }
  return ret;
}

int get_one_vbs_alarm_info(const char *manager_ip, const char *vbs_ip, const vbs_sock_info_t &vbs, nrv_u32 timeout,
                           nrv_u32 type, all_process_alarm_t *all) {
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc agent node id fail");
    return DA_ERR_INNER_ERROR;
  }
  const uint32_t nid = vbs.vbs_id_port_info.vbs_nid;
  nrv_message_head_t head{};
  int ret = agent_set_vbs_head(&head, manager_ip, type, nid, kAlarmQueryLen, meta.req_id, meta.agent_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent set vbs message head fail. iret:%d", ret);
    net_release_req_meta(&meta);
    return DA_ERR_SET_MSG_HEAD;
  }
  char para[64];
  snprintf(para, sizeof para, "%u", nid);
  ORU_LOG(ORU_LOG_DEBUG, "send vbs ip = %s, id = %u, port = %d", vbs_ip, nid, vbs.vbs_id_port_info.vbs_port);
  return send_alarm_query(head, {vbs_ip, vbs.vbs_id_port_info.vbs_port, nid, kNodeTypeVbs, timeout}, &meta, all,
                          "VBS", para);
}

int get_one_osd_alarm_info(const osd_ip_info_v42 &osd, nrv_u32 timeout, nrv_u32 type, all_process_alarm_t *all) {
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc agent node id fail");
    return DA_ERR_INNER_ERROR;
  }
  nrv_message_head_t head{};
  if (agent_set_osd_head(&head, type, osd.nid, kAlarmQueryLen, meta.req_id, meta.agent_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent set osd message head fail.");
    net_release_req_meta(&meta);
    return DA_ERR_SET_MSG_HEAD;
  }
  char esn[64];
  snprintf(esn, sizeof esn, "%.63s", osd.esn);
  char ip[64];
  snprintf(ip, sizeof ip, "%.63s", osd.ip);
  ORU_LOG(ORU_LOG_INFO, "send osd para = %s, id = %u, port = %u,ip = %s", esn, osd.nid, osd.port, ip);
  return send_alarm_query(head, {ip, static_cast<int>(osd.port), osd.nid, kNodeTypeOsd, timeout}, &meta, all, "OSD",
                          esn);
}

}  // namespace

int SetAlarmMsgHead(nrv_message_head_t *msg_head, nrv_u32 type, nrv_u32 service_nid, const req_meta_data *req_meta,
                    const char *process_name) {
  if (msg_head == nullptr || req_meta == nullptr || process_name == nullptr) return DA_ERR_INNER_ERROR;
  if (strcmp(process_name, "MDC") == 0) {
    seg_desc_t seg{};
    seg.seg_num = 1;
    seg.seg_desc[0].type = 1;
    seg.seg_desc[0].length = 64;
    if (agent_set_mdc_head(msg_head, type, service_nid, &seg, req_meta->req_id, req_meta->agent_id) == 0) return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "agent_set_mdc_head error");
  return DA_ERR_INNER_ERROR;
}

int get_service_alarm_info(const char *process_name, nrv_u32 timeout, nrv_u32 type, all_process_alarm_t *all,
                           const char *) {
  char ip[64] = {0};
  int port = 0;
  uint32_t nid = 0;
  if (get_ip_port_mdc_nid(ip, &port, &nid) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "no need query");
    return 0;
  }
  req_meta_data meta{};
  if (net_alloc_req_meta(&meta) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc agent node id fail");
    return DA_ERR_INNER_ERROR;
  }
  nrv_message_head_t head{};
  if (SetAlarmMsgHead(&head, type, nid, &meta, process_name) != 0) {
    net_release_req_meta(&meta);
    return DA_ERR_INNER_ERROR;
  }
  char para[64];
  snprintf(para, sizeof para, "%u", nid);
  ORU_LOG(ORU_LOG_DEBUG, "send %s %u alarm", process_name, nid);
  return send_alarm_query(head, {ip, port, nid, kNodeTypeMdc, timeout}, &meta, all, "MDC", para);
}

int get_vbs_alarm_info(const char *, nrv_u32 timeout, nrv_u32 type, all_process_alarm_t *all,
                       const char *manager_ip) {
  // Without a management address the table lookup would fall back to the first record: nothing to ask.
  if (manager_ip == nullptr || manager_ip[0] == '\0') {
    ORU_LOG(ORU_LOG_DEBUG, "no need query");
    return 0;
  }
  vbs_op_info_s_m table{};
  if (copy_single_vbs_op_info_by_manager_ip_with_mutex(manager_ip, &table) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "no need query");
    return 0;
  }
  const int num = std::min<int32_t>(std::max<int32_t>(table.vbs_num, 0), CLIENT_POOL_MAX_INSTANCES);
  table.vbs_ip[sizeof table.vbs_ip - 1] = '\0';
  for (int i = 0; i < num; ++i) {
    const vbs_sock_info_t &vbs = table.vbs_sock_info[i];
    int ret = DA_ERR_VBS_STATUS_ABNORMAL;
    if (vbs.vbs_status != 0) {
      ORU_LOG(ORU_LOG_ERROR, "there is UNOK vbs");
    } else {
      ret = get_one_vbs_alarm_info(manager_ip, table.vbs_ip, vbs, timeout, type, all);
      if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "send message fail");
    }
    if (ret == 0) continue;
    char para[64];
    snprintf(para, sizeof para, "%u", vbs.vbs_id_port_info.vbs_nid);
    if (append_alarm_error_record(all, ret, "VBS", para) == DA_ERR_MALLOC_FAIL) return DA_ERR_MALLOC_FAIL;
  }
  ORU_LOG(ORU_LOG_DEBUG, "there is vbs end");
  return 0;
}

int cp_info_from_monitor_list_with_lock(osd_monitor_info *out, int max, int *count) {
  if (out == nullptr || count == nullptr) return 1;
  process_monitor_t &osds = g_process_monitor_lists.osd_process_monitor;
  std::lock_guard<std::mutex> lock(osds.process_monitor_lock);
  int n = 0;
  list_head_t *pos = nullptr;
  list_for_each(pos, &osds.process_monitor_list) {
    if (n >= max) break;
    const process_node_s *node = list_entry(pos, process_node_s, head);
    out[n].status = node->process.status;
    memcpy(out[n].para, node->process.para, sizeof out[n].para);
    ++n;
  }
  *count = n;
  return 0;
}

int put_new_alarm_to_all_alarm_list(all_process_alarm_t *all, int status, const char *esn) {
  ORU_LOG(ORU_LOG_ERROR, "failed to send message!");
  int ret = append_alarm_error_record(all, status, "OSD", esn);
  return ret == DA_ERR_MALLOC_FAIL ? ret : 0;
}

int get_osd_alarm_info(const char *, nrv_u32 timeout, nrv_u32 type, all_process_alarm_t *all, const char *) {
  process_monitor_t &osds = g_process_monitor_lists.osd_process_monitor;
  int counted = 0;
  {
    std::lock_guard<std::mutex> lock(osds.process_monitor_lock);
    list_head_t *pos = nullptr;
    list_for_each(pos, &osds.process_monitor_list) ++counted;
  }
  if (counted == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "no osd and no query alarm");
    return 0;
  }
  std::vector<osd_monitor_info> snapshot(static_cast<size_t>(counted));
  int taken = 0;
  (void)cp_info_from_monitor_list_with_lock(snapshot.data(), counted, &taken);
  snapshot.resize(static_cast<size_t>(taken));
  return devmon_osd_info_walk([&](osd_ip_info_v42 &rec, bool *erase) {
    ++rec.check_cnt;
    for (const osd_monitor_info &p : snapshot) {
      if (strncmp(p.para, rec.esn, 64) != 0 || p.status != 0) continue;
      rec.check_cnt = 0;
      ORU_LOG(ORU_LOG_DEBUG, "get one osd alarm info!");
      int ret = get_one_osd_alarm_info(rec, timeout, type, all);
      if (ret != 0) {
        char esn[64];
        snprintf(esn, sizeof esn, "%.63s", rec.esn);
        int put = put_new_alarm_to_all_alarm_list(all, ret, esn);
        if (put != 0) return put;
      }
      break;
    }
    if (rec.check_cnt >= 3) {
      ORU_LOG(ORU_LOG_WARN, "osd:%.64s should be down,delete it from osd info list!", rec.esn);
      *erase = true;
    }
    return 0;
  });
}
