// The MDC's VBS answers read: the VBS list of the query (0x32) and the VBS view (0x113), each checked
// before a record is read and turned into the agent's forms.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "handlers/handler_util.h"
#include "handlers/vbs_mdc.h"
#include "handlers/vbs_queries.h"
#include "rivnet/nrv_message_head.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kVbsRetcodeAt = NRV_MSG_HEAD_LEN;  // i32 after the head
constexpr uint32_t kQueryNumAt = 110;              // vbs_num of the query answer
constexpr uint32_t kQueryRecordsAt = 112;          // first record of the query answer
constexpr uint32_t kViewNumAt = 114;               // vbs_num of the view
constexpr uint32_t kViewEntriesAt = 118;           // first entry of the view
constexpr uint32_t kShortForm = 102;               // head and retcode

using handler_util::read_i32;

uint32_t view_entry_size() {
  return norvane_agent_get_vbs_struct_len() == static_cast<int>(sizeof(agt_vbs_info_ipv6_t)) ? sizeof(vbs_view_ipv6)
                                                                                           : sizeof(vbs_view);
}

}  // namespace

int norvane_agent_get_vbs_struct_len() {
  return is_multi_ip_env() || g_agent_sys_val.cluster_ip_family == 1 ? static_cast<int>(sizeof(agt_vbs_info_ipv6_t))
                                                                     : static_cast<int>(sizeof(agt_vbs_info_t));
}

uint16_t norvane_agent_get_vbs_num_from_query_vbs_resp(const char *answer) {
  uint16_t n = 0;
  memcpy(&n, answer + kQueryNumAt, sizeof(n));
  return n;
}

int norvane_agent_check_query_vbs_resp(const char *answer, uint32_t length) {
  if (answer == nullptr || length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "the mdc resp is null");
    return DA_ERR_NET_RECV;
  }
  if (length <= kVbsRetcodeAt + 3) {
    ORU_LOG(ORU_LOG_ERROR, "invalid return length of query vbs from mdc : %u", length);
    return DA_ERR_NET_RECV;
  }
  const int32_t retcode = read_i32(answer + kVbsRetcodeAt);
  if (retcode != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid return code of query vbs from mdc : %d", retcode);
    return retcode;
  }
  if (length == kVbsRetcodeAt + 4) {
    ORU_LOG(ORU_LOG_ERROR, "invalid return length of query vbs from mdc : %u", length);
    return DA_ERR_NET_RECV;
  }
  const uint32_t r = static_cast<uint32_t>(norvane_agent_get_vbs_struct_len());
  if (length < kQueryRecordsAt || (length - kQueryRecordsAt) % r != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid recv data len %u %d", length, static_cast<int>(r));
    return DA_ERR_NET_RECV;
  }
  if (length - kQueryRecordsAt < norvane_agent_get_vbs_num_from_query_vbs_resp(answer) * r) {
    ORU_LOG(ORU_LOG_ERROR, "recv vbs body len is too short : %u", length);
    return DA_ERR_PARA;
  }
  return 0;
}

void norvane_agent_translate_vbs_info(const char *records, uint16_t n, vbs_info_t *out) {
  const bool v6 = norvane_agent_get_vbs_struct_len() == static_cast<int>(sizeof(agt_vbs_info_ipv6_t));
  for (uint16_t i = 0; i < n; ++i) {
    vbs_info_t &o = out[i];
    memset(&o, 0, sizeof(o));
    if (v6) {
      agt_vbs_info_ipv6_t r;
      memcpy(&r, records + static_cast<size_t>(i) * sizeof(r), sizeof(r));
      o.vbs_nid = r.vbs_nid;
      o.vbs_port = r.vbs_port;
      o.vbs_type = r.vbs_type;
      snprintf(o.manager_ip, sizeof(o.manager_ip), "%.*s", 60, r.vbs_ips[0].ip_addr);
      snprintf(o.storage_ip, sizeof(o.storage_ip), "%.*s", 60, r.vbs_ips[1].ip_addr);
    } else {
      agt_vbs_info_t r;
      memcpy(&r, records + static_cast<size_t>(i) * sizeof(r), sizeof(r));
      o.vbs_nid = r.vbs_nid;
      o.vbs_port = r.vbs_port;
      o.vbs_type = r.vbs_type;
      if (nrv_addr_ntop(r.vbs_ips[0], o.manager_ip) != 0) o.manager_ip[0] = '\0';
      if (nrv_addr_ntop(r.vbs_ips[1], o.storage_ip) != 0) o.storage_ip[0] = '\0';
      o.manager_ip[63] = '\0';
      o.storage_ip[63] = '\0';
    }
    ORU_LOG(ORU_LOG_DEBUG, "vbs_nid=%d, vbs_manager_ip is %s, vbs_storage_ip is %s, vbs_port is %d, vbs_tpye is %d",
            static_cast<int>(o.vbs_nid), o.manager_ip, o.storage_ip, o.vbs_port, o.vbs_type);
  }
}

int norvane_agent_query_vbs_view_check_mdc_resp(const char *p_recv, uint32_t recv_len) {
  if (p_recv == nullptr || recv_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "null param %s", "p_recv");
    return DA_ERR_NET_RECV;
  }
  if (recv_len == kShortForm) {
    const int32_t code = read_i32(p_recv + kVbsRetcodeAt);
    ORU_LOG(ORU_LOG_ERROR, "call handle_mdc_service recv data error, return code [%d].", code);
    // The short form carries no view: with a result of 0 it is a malformed reply, never a success.
    return code != 0 ? code : static_cast<int>(DA_ERR_NET_RECV);
  }
  if (recv_len < kViewEntriesAt) {
    ORU_LOG(ORU_LOG_ERROR, "invalid len of resp %u", recv_len);
    return DA_ERR_PARA;
  }
  const int32_t retcode = read_i32(p_recv + kVbsRetcodeAt);
  if (retcode != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid return code of query vbs from mdc : %d", retcode);
    return retcode;
  }
  uint32_t num = 0;
  memcpy(&num, p_recv + kViewNumAt, sizeof(num));
  if (num > VBS_VIEW_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "invalid vbs num %u", num);
    return DA_ERR_PARA;
  }
  const uint32_t size = view_entry_size();
  if ((recv_len - kViewEntriesAt) % size != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid recv data len %u %d", recv_len, static_cast<int>(size));
    return DA_ERR_NET_RECV;
  }
  if ((recv_len - kViewEntriesAt) / size < num) {
    ORU_LOG(ORU_LOG_ERROR, "recv vbs body len is too short : %u", recv_len);
    return DA_ERR_PARA;
  }
  return 0;
}

int norvane_agent_query_vbs_view_gen_resp(const char *p_recv, norvane_agent_rsp_hdr *p_rsp) {
  uint32_t num = 0;
  memcpy(&num, p_recv + kViewNumAt, sizeof(num));
  const uint32_t length = 4 + num * static_cast<uint32_t>(sizeof(vbs_view_v51));
  auto *body = static_cast<uint8_t *>(calloc(1, length));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc rsp_value failed.");
    return DA_ERR_MALLOC_FAIL;
  }
  const bool v6 = view_entry_size() == sizeof(vbs_view_ipv6);
  for (uint32_t i = 0; i < num; ++i) {
    vbs_view_v51 out{};
    if (v6) {
      vbs_view_ipv6 e;
      memcpy(&e, p_recv + kViewEntriesAt + i * sizeof(e), sizeof(e));
      out.vbs_nid = e.vbs_nid;
      out.prpty = e.prpty;
      memcpy(out.ips, e.ips[0].ip_addr, sizeof(e.ips[0].ip_addr));
      memcpy(out.ips + 64, e.ips[1].ip_addr, sizeof(e.ips[1].ip_addr));
      out.data_port = e.data_port;
      memcpy(out.reserved, e.reserved, sizeof(out.reserved));
    } else {
      vbs_view e;
      memcpy(&e, p_recv + kViewEntriesAt + i * sizeof(e), sizeof(e));
      out.vbs_nid = e.vbs_nid;
      out.prpty = e.prpty;
      if (nrv_addr_ntop(e.ips[0], out.ips) != 0 || nrv_addr_ntop(e.ips[1], out.ips + 64) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "nrv_addr_ntop error");
        free(body);
        return DA_ERR_PARA;
      }
      out.data_port = e.data_port;
      memcpy(out.reserved, e.reserved, sizeof(out.reserved));
    }
    memcpy(body + 4 + i * sizeof(out), &out, sizeof(out));
  }
  p_rsp->value = body;
  p_rsp->length = length;
  return 0;
}
