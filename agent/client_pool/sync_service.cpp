// Synchronous request/answer exchanges with MDC and VBS processes, and the alarm queries.
#include <arpa/inet.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_sync_service.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "core/agent_node.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

enum class Conn { kMdc, kVbs, kNamedVbs };

// Connect, send, read until the answer with req_id; the connection is closed on every path after
// the connect.
int Exchange(Conn kind, const char *ip, int port, uint32_t nid, const void *request, uint32_t sendlen, char **answer,
             uint32_t *recvlen, uint64_t req_id, uint32_t agent_id) {
  if (ip == nullptr || request == nullptr || answer == nullptr || recvlen == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip,req,rsp is null");
    return DA_ERR_NET_PARAM;
  }
  if (sendlen < NRV_MSG_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "illegal frame sendlen=%u", sendlen);
    return DA_ERR_NET_PARAM;
  }
  *answer = nullptr;
  int fd = -1;
  int conn = kind == Conn::kNamedVbs ? init_vbs_conn(ip, port, nid, &fd)
                                     : init_net_conn(ip, port, nid, &fd, kind == Conn::kMdc ? 0 : 2, agent_id);
  if (conn != 0) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "initconn failed: pip=%s port=%d, nid=%u.", ip, port, nid);
    return kind == Conn::kMdc ? NRV_MDC_CONNECT_FAILED : NRV_VBS_CONNECT_FAILED;
  }
  if (kind == Conn::kNamedVbs) agent_print_msg(request, sendlen);
  ssize_t n = write_to_node(fd, request, sendlen);
  if (n != static_cast<ssize_t>(sendlen)) {
    ORU_LOG(ORU_LOG_ERROR, "write message failed: len=%d, sendlen=%u.", static_cast<int>(n), sendlen);
    close_node_connect(fd);
    return DA_ERR_NET_SEND;
  }
  uint64_t got_id = 0;
  char *msg = nullptr;
  uint32_t len = 0;
  for (;;) {
    if (read_service_data(fd, &msg, &len, &got_id) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "read message failed: revlen=%u.", len);
      close_node_connect(fd);
      return DA_ERR_NET_RECV;
    }
    if (got_id == req_id) break;
    ORU_LOG(ORU_LOG_ERROR, "requestid=%llu: expected requestid=%llu.", static_cast<unsigned long long>(got_id),
            static_cast<unsigned long long>(req_id));
    agent_print_msg(msg, len);
    free(msg);
    msg = nullptr;
  }
  agent_print_msg(msg, len);
  close_node_connect(fd);
  *answer = msg;
  *recvlen = len;
  nrv_message_head_t head;
  memcpy(&head, msg, sizeof(head));
  if (head.cmd_type == NRV_CMD_UNSUPPORTED) {
    ORU_LOG(ORU_LOG_ERROR, "un supported msg ver %u returned. Agent is HIGH ver, mdc or osd or vbs is LOW ver.",
            head.version);
    return kind == Conn::kMdc ? 1 : 0;
  }
  return 0;
}

class MdcLock {
 public:
  MdcLock() { pthread_mutex_lock(&g_mdc_mutex); }
  ~MdcLock() { pthread_mutex_unlock(&g_mdc_mutex); }
  MdcLock(const MdcLock &) = delete;
  MdcLock &operator=(const MdcLock &) = delete;
};

// One head-only query to the MDC; the answer buffer (freed by the caller) or null.
char *MdcQuery(const char *ip, int port, uint32_t mdc_nid, uint32_t cmd, uint32_t *len) {
  uint64_t id = op_net_alloc_req_id();
  nrv_message_head_t head;
  memset(&head, 0, sizeof(head));
  seg_desc_t none{};
  if (agent_set_mdc_head(&head, cmd, mdc_nid, &none, id, NRV_AGENT_FIXED_NID) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_set_mdc_head error, command code is 0x%x, mdc_nid is %u", cmd, mdc_nid);
    return nullptr;
  }
  char *answer = nullptr;
  if (handle_mdc_service(ip, port, mdc_nid, &head, NRV_MSG_HEAD_LEN, &answer, len, id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "handle_mdc_service fail");
    free(answer);
    return nullptr;
  }
  if (answer == nullptr) ORU_LOG(ORU_LOG_ERROR, "precv is null");
  return answer;
}

}  // namespace

int handle_mdc_service(const char *ip, int port, uint32_t mdc_nid, const void *request, uint32_t sendlen,
                       char **answer, uint32_t *recvlen, uint64_t req_id) {
  MdcLock lock;
  return Exchange(Conn::kMdc, ip, port, mdc_nid, request, sendlen, answer, recvlen, req_id, NRV_AGENT_FIXED_NID);
}

int handle_vbs_service(const char *ip, int port, uint32_t vbs_nid, const void *request, uint32_t sendlen,
                       char **answer, uint32_t *recvlen, uint64_t request_id, uint32_t agent_id) {
  return Exchange(Conn::kVbs, ip, port, vbs_nid, request, sendlen, answer, recvlen, request_id, agent_id);
}

int handle_named_vbs_service(const char *ip, int port, uint32_t vbs_nid, const void *request, uint32_t sendlen,
                             char **answer, uint32_t *recvlen, uint64_t request_id) {
  return Exchange(Conn::kNamedVbs, ip, port, vbs_nid, request, sendlen, answer, recvlen, request_id,
                  NRV_AGENT_FIXED_NID);
}

int query_mdc_master(const char *ip, int port, uint32_t mdc_nid, char *ipaddr) {
  if (ip == nullptr || ipaddr == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip or ipaddr is null");
    return -1;
  }
  uint32_t len = 0;
  char *answer = MdcQuery(ip, port, mdc_nid, NRV_CMD_AGENT_QUERY_MDC_MASTER, &len);
  if (answer == nullptr) return -1;
  int ret = 0;
  if (is_multi_ip_env() || g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6) {
    if (len < NRV_MSG_HEAD_LEN + sizeof(query_mdc_master_res_ipv6_t)) {
      ORU_LOG(ORU_LOG_ERROR, "recv too samll recv =%u", len);
      ret = -1;
    } else {
      query_mdc_master_res_ipv6_t res;
      memcpy(&res, answer + NRV_MSG_HEAD_LEN, sizeof(res));
      memcpy(ipaddr, res.ips[0].ip_addr, 59);
      ipaddr[59] = '\0';
    }
  } else if (len < NRV_MSG_HEAD_LEN + sizeof(query_mdc_master_res_t)) {
    ORU_LOG(ORU_LOG_ERROR, "recv too samll recv =%u", len);
    ret = -1;
  } else {
    query_mdc_master_res_t res;
    memcpy(&res, answer + NRV_MSG_HEAD_LEN, sizeof(res));
    uint32_t addr = res.ips[0];
    if (inet_ntop(AF_INET, &addr, ipaddr, 16) == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "inet_ntop failed.");
      ret = -1;
    }
  }
  free(answer);
  return ret;
}

int query_mdc_role(const char *ip, int port, uint32_t mdc_nid, query_mdc_role_rsp_t *role) {
  if (ip == nullptr || role == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip or ipaddr is null");
    return -1;
  }
  uint32_t len = 0;
  char *answer = MdcQuery(ip, port, mdc_nid, NRV_CMD_AGENT_QUERY_MDC_ROLE, &len);
  if (answer == nullptr) return -1;
  int ret = 0;
  int32_t code = 0;
  if (len < NRV_MSG_HEAD_LEN + 4) {
    ORU_LOG(ORU_LOG_ERROR, "recv too samll recv =%u", len);
    ret = -1;
  } else if (memcpy(&code, answer + NRV_MSG_HEAD_LEN, 4), code != 0) {
    ORU_LOG(ORU_LOG_ERROR, "mdc return error,error code:%d", code);
    ret = code;
  } else if (len < NRV_MSG_HEAD_LEN + sizeof(query_mdc_role_rsp_t)) {
    ORU_LOG(ORU_LOG_ERROR, "recv(query mdc role) too samll recv =%u", len);
    ret = -1;
  } else {
    memcpy(role, answer + NRV_MSG_HEAD_LEN, sizeof(*role));
    ORU_LOG(ORU_LOG_INFO, "query mdc role,ret_code:%d,master_id:%u,my_id:%u,my_role:%u", role->retcode,
            role->master_id, role->my_id, role->my_role);
  }
  free(answer);
  return ret;
}

int handle_norvane_service_with_timeout(norvane_agent_req_hdr *req, const char *ip, int port, uint32_t nid,
                                        const process_net_info *net_info, fill_alarm_args_t *args) {
  if (req == nullptr || ip == nullptr || args == nullptr || net_info == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "ip,req,rsp is null");
    return DA_ERR_NET_PARAM;
  }
  if (req->length < NRV_MSG_HEAD_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "illegal frame sendlen=%u", req->length);
    return DA_ERR_NET_PARAM;
  }
  int fd = -1;
  if (init_net_conn_with_timeout(ip, port, nid, &fd, net_info) != 0) return DA_ERR_NET_CONNECT;
  ssize_t n = write_to_node(fd, req->value, req->length);
  if (n != static_cast<ssize_t>(req->length)) {
    ORU_LOG(ORU_LOG_ERROR, "write message failed: len=%d, sendlen=%u.", static_cast<int>(n), req->length);
    close_node_connect(fd);
    return DA_ERR_NET_SEND;
  }
  async_south_snd_body *south = nullptr;
  async_north_req_body *north = nullptr;
  int ret = async_ev_alloc_snd_body(&south, &north);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory fail");
    close_node_connect(fd);
    return ret;
  }
  *south = {fill_process_alarms, args, net_info->timeout, net_info->req_id};
  *north = {nullptr, -1, req};
  // Counted as sent before the channel has it: once it does, its answer may be handled and args freed
  // before the call returns here.
  all_process_alarm_t *all = args->all_process_alarms;
  if (all != nullptr) __atomic_fetch_add(&all->send_process_num, 1, __ATOMIC_RELAXED);
  ret = async_ev_save_req(south, north, fd);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "async ev save req ret = %d", ret);
    if (all != nullptr) __atomic_fetch_sub(&all->send_process_num, 1, __ATOMIC_RELAXED);
    free(south);
    free(north);
    close_node_connect(fd);
    return ret;
  }
  return 0;
}

int GetAlarmNumForFillAlarm(const norvane_agent_rsp_hdr *rsp, uint32_t *alarm_num) {
  *alarm_num = 0;
  if (rsp->status != DA_ERR_REC_TIMEOUT) return 0;
  if (rsp->length <= 15 || rsp->value == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "rsp status ok, but length is %u", rsp->length);
    return 1;
  }
  uint32_t n = 0;
  memcpy(&n, rsp->value + 12, 4);
  uint64_t expect = 16 + 716ull * n;
  if (rsp->length != expect) {
    ORU_LOG(ORU_LOG_ERROR, "rsp length %u  alarm_num %u, expect rsp size %llu", rsp->length, n,
            static_cast<unsigned long long>(expect));
    return 1;
  }
  *alarm_num = n;
  return 0;
}

void fill_process_alarms(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp, void *p) {
  auto *args = static_cast<fill_alarm_args_t *>(p);
  if (args == nullptr || rsp == nullptr || args->all_process_alarms == nullptr) return;
  all_process_alarm_t *all = args->all_process_alarms;
  uint32_t n = 0;
  if (GetAlarmNumForFillAlarm(rsp, &n) == 0) {
    size_t size = sizeof(process_alarm_info_t) + sizeof(alarm_entry_t) * n;
    auto *rec = static_cast<process_alarm_info_t *>(calloc(1, size));
    if (rec == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "malloc process_alarm_info_t error");
    } else {
      memcpy(rec->process_name, args->process_name, sizeof(rec->process_name));
      memcpy(rec->process_para, args->process_para, sizeof(rec->process_para));
      rec->process_name[63] = rec->process_para[63] = '\0';
      rec->alarm_num = n;
      rec->status = rsp->status;
      if (n > 0) memcpy(rec->alarms, rsp->value + 16, sizeof(alarm_entry_t) * n);
      uint16_t slot = __atomic_fetch_add(&all->alarm_index, 1, __ATOMIC_RELAXED);
      if (slot >= ALARM_COLLECT_SLOTS) {
        // The collection record has no room left: the record would land past its last slot.
        ORU_LOG(ORU_LOG_ERROR, "no alarm slot left for %s %s", rec->process_name, rec->process_para);
        free(rec);
      } else {
        all->process_alarms[slot] = rec;
        ORU_LOG(ORU_LOG_DEBUG, "fill %s alarm %u", rec->process_name, n);
      }
    }
  }
  // Released after the record's slot is written: the collector reads the records once the counts meet.
  __atomic_fetch_add(&all->recv_process_num, 1, __ATOMIC_RELEASE);
}
