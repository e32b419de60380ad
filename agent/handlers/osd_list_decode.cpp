// OSD record lists and the sub-health selection.
#include "handlers/osd_list_decode.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/agent_ip.h"
#include "handlers/body_decode.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

constexpr int kSubHealthTimeout = 600;

// Copies a text of at most width bytes into a 64-byte list slot, keeping width - 1 characters.
void copy_ip(char (&slot)[OSD_IP_TEXT_LEN], const char *text, size_t width) {
  memcpy(slot, text, width);
  slot[width - 1] = '\0';
}

// n records of version's layout widened into out, integers as received.
void widen(const char *buf, osd_info_v52 *out, int n, uint8_t version) {
  if (is_multi_ip_struct_version(version)) {
    memcpy(out, buf, static_cast<size_t>(n) * sizeof(osd_info_v52));
  } else if (is_new_ip_struct_version(version)) {
    // Packed records may lie anywhere in the body: take them one by one through an aligned copy.
    for (int i = 0; i < n; ++i) {
      osd_info_v51 rec;
      memcpy(&rec, buf + static_cast<size_t>(i) * sizeof(rec), sizeof(rec));
      analyze_osd_info_v52_from_v51(&rec, out + i, 1);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      osd_info rec;
      memcpy(&rec, buf + static_cast<size_t>(i) * sizeof(rec), sizeof(rec));
      analyze_osd_info_v52_from_v50(&rec, out + i, 1);
    }
  }
}

osd_info_v52 *alloc_list(int n) {
  return static_cast<osd_info_v52 *>(ORU_ZMALLOC_SIZE_LIMITED(static_cast<size_t>(n) * sizeof(osd_info_v52)));
}

}  // namespace

void analyze_osd_info_v52_from_v51(const osd_info_v51 *in, osd_info_v52 *out, int n) {
  if (in == nullptr || out == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const osd_info_v51 &s = in[i];
    osd_info_v52 &d = out[i];
    memcpy(&d, &s, offsetof(osd_info_v51, osd_storage_ip0));
    d.osd_storage_ips_num = 2;
    copy_ip(d.osd_storage_ips[0], s.osd_storage_ip0, sizeof(s.osd_storage_ip0));
    copy_ip(d.osd_storage_ips[1], s.osd_storage_ip1, sizeof(s.osd_storage_ip1));
    memcpy(reinterpret_cast<char *>(&d) + offsetof(osd_info_v52, osd_port),
           reinterpret_cast<const char *>(&s) + offsetof(osd_info_v51, osd_port),
           offsetof(osd_info_v51, osd_storage_be_ip0) - offsetof(osd_info_v51, osd_port));
    d.osd_storage_be_ips_num = 2;
    copy_ip(d.osd_storage_be_ips[0], s.osd_storage_be_ip0, sizeof(s.osd_storage_be_ip0));
    copy_ip(d.osd_storage_be_ips[1], s.osd_storage_be_ip1, sizeof(s.osd_storage_be_ip1));
    memcpy(reinterpret_cast<char *>(&d) + offsetof(osd_info_v52, vnode_id),
           reinterpret_cast<const char *>(&s) + offsetof(osd_info_v51, vnode_id), 6);
  }
}

void analyze_osd_info_v52_from_v50(const osd_info *in, osd_info_v52 *out, int n) {
  if (in == nullptr || out == nullptr) return;
  for (int i = 0; i < n; ++i) {
    const osd_info &s = in[i];
    osd_info_v52 &d = out[i];
    memcpy(&d, &s, offsetof(osd_info, osd_storage_ip0));
    d.osd_storage_ips_num = 2;
    copy_ip(d.osd_storage_ips[0], s.osd_storage_ip0, sizeof(s.osd_storage_ip0));
    copy_ip(d.osd_storage_ips[1], s.osd_storage_ip1, sizeof(s.osd_storage_ip1));
    memcpy(reinterpret_cast<char *>(&d) + offsetof(osd_info_v52, osd_port),
           reinterpret_cast<const char *>(&s) + offsetof(osd_info, osd_port),
           offsetof(osd_info, osd_storage_be_ip0) - offsetof(osd_info, osd_port));
    d.osd_storage_be_ips_num = 2;
    copy_ip(d.osd_storage_be_ips[0], s.osd_storage_be_ip0, sizeof(s.osd_storage_be_ip0));
    copy_ip(d.osd_storage_be_ips[1], s.osd_storage_be_ip1, sizeof(s.osd_storage_be_ip1));
    d.vnode_id = 0;
    memcpy(d.reserverd, s.reserverd, sizeof(d.reserverd));
  }
}

void ntohs_osd_info_v52(osd_info_v52 *list, int n) {
  if (list == nullptr) return;
  for (int i = 0; i < n; ++i) {
    osd_info_v52 &r = list[i];
    r.osd_sn[sizeof(r.osd_sn) - 1] = '\0';
    r.pool_id = ntohs(r.pool_id);
    r.osd_rack = ntohs(r.osd_rack);
    r.osd_chassis = ntohs(r.osd_chassis);
    r.osd_server = ntohs(r.osd_server);
    r.osd_port = ntohs(r.osd_port);
    r.slot_no = ntohs(r.slot_no);
    r.az_id = ntohs(r.az_id);
    r.vnode_id = ntohs(r.vnode_id);
    r.total_cap = ntohl(r.total_cap);
    r.used_cap = ntohl(r.used_cap);
    // The list holds 8 texts: a larger count would send readers past the record.
    if (r.osd_storage_ips_num > OSD_IP_LIST_MAX) r.osd_storage_ips_num = OSD_IP_LIST_MAX;
    if (r.osd_storage_be_ips_num > OSD_IP_LIST_MAX) r.osd_storage_be_ips_num = OSD_IP_LIST_MAX;
    for (int k = 0; k < r.osd_storage_ips_num; ++k) {
      r.osd_storage_ips[k][OSD_IP_TEXT_LEN - 1] = '\0';
      ORU_LOG(ORU_LOG_DEBUG, "osd_storage_ip[%d][%d]=%s", i, k, r.osd_storage_ips[k]);
    }
    for (int k = 0; k < r.osd_storage_be_ips_num; ++k) {
      r.osd_storage_be_ips[k][OSD_IP_TEXT_LEN - 1] = '\0';
      ORU_LOG(ORU_LOG_DEBUG, "osd_storage_be_ip[%d][%d]=%s", i, k, r.osd_storage_be_ips[k]);
    }
    ORU_LOG(ORU_LOG_DEBUG,
            "osd_sn=%s pool_id=%d osd_rack=%d osd_chassis=%d osd_server=%d slot_no=%d storage_ips_num=%hhu "
            "osd_port=%d osd_status=%d total_cap=%u used_cap=%u add_monitor_reason=%hhu az_id=%ustorage_be_ips_num=%hhu "
            "vnode_id=%hu",
            r.osd_sn, r.pool_id, r.osd_rack, r.osd_chassis, r.osd_server, r.slot_no, r.osd_storage_ips_num, r.osd_port,
            r.osd_status, r.total_cap, r.used_cap, r.add_monitor_reason, static_cast<unsigned>(r.az_id),
            r.osd_storage_be_ips_num, r.vnode_id);
  }
}

osd_info_v52 *analyze_osd_init_v52(const char *buf, int n, uint8_t version) {
  if (buf == nullptr || n <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or osd info len(%u) is 0!", static_cast<unsigned>(n));
    return nullptr;
  }
  osd_info_v52 *list = alloc_list(n);
  if (list == nullptr) return nullptr;
  widen(buf, list, n, version);
  ntohs_osd_info_v52(list, n);
  return list;
}

osd_info_v52 *analyze_osd_info_v52(const norvane_agent_req_hdr *req, int pos, uint32_t len) {
  if (req == nullptr || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or osd info len(%u) is 0!", len);
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(get_osd_info_struct_len(req->version));
  if (len / size > OSD_LIST_MAX_RECORDS) {
    ORU_LOG(ORU_LOG_ERROR, "osd info len(%u) too long!", len);
    return nullptr;
  }
  if (pos < 0 || req->value == nullptr || static_cast<uint64_t>(pos) + len > req->length || len % size != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_osd_info error, osd_info_len is %d, p_req_length is %d, pos is %d, struct_len is %d",
            static_cast<int>(len), static_cast<int>(req->length), pos, static_cast<int>(size));
    return nullptr;
  }
  return analyze_osd_init_v52(reinterpret_cast<const char *>(req->value) + pos, static_cast<int>(len / size),
                              req->version);
}

osd_info_v52 *analyze_osd_info_v52_comm(const norvane_agent_req_hdr *req, int pos, uint32_t len, int osd_struct_len) {
  if (req == nullptr) return nullptr;
  if (osd_struct_len <= 0 || len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid length, osd_struct_len is %d, osd_info_len is %d", osd_struct_len,
            static_cast<int>(len));
    return nullptr;
  }
  if (pos < 0 || req->value == nullptr || static_cast<uint64_t>(pos) + len > req->length ||
      len % static_cast<uint32_t>(osd_struct_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_osd_info error, osd_info_len is %d, p_req_length is %d, pos is %d, sizeof(osd_info) is %d",
            static_cast<int>(len), static_cast<int>(req->length), pos, osd_struct_len);
    return nullptr;
  }
  const int n = static_cast<int>(len / static_cast<uint32_t>(osd_struct_len));
  osd_info_v52 *list = alloc_list(n);
  if (list == nullptr) return nullptr;
  widen(reinterpret_cast<const char *>(req->value) + pos, list, n, req->version);
  for (int i = 0; i < n; ++i) {
    osd_info_v52 &r = list[i];
    r.osd_sn[sizeof(r.osd_sn) - 1] = '\0';
    if (r.osd_storage_ips_num > OSD_IP_LIST_MAX) r.osd_storage_ips_num = OSD_IP_LIST_MAX;
    if (r.osd_storage_be_ips_num > OSD_IP_LIST_MAX) r.osd_storage_be_ips_num = OSD_IP_LIST_MAX;
    for (int k = 0; k < r.osd_storage_ips_num; ++k) r.osd_storage_ips[k][OSD_IP_TEXT_LEN - 1] = '\0';
    for (int k = 0; k < r.osd_storage_be_ips_num; ++k) r.osd_storage_be_ips[k][OSD_IP_TEXT_LEN - 1] = '\0';
    ORU_LOG(ORU_LOG_INFO, "osd_sn=%s storage_ips_num=%hhu storage_be_ips_num=%hhu", r.osd_sn, r.osd_storage_ips_num,
            r.osd_storage_be_ips_num);
  }
  return list;
}

int analyze_osd_process_sub_health(uint16_t pool_id, const char *esn) {
  if (esn == nullptr) return 1;
  char dir[256] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  // The serial comes from the request: it reaches the script as one word, never as shell text.
  char esn_word[3 * 64 + 8];
  if (OruShellQuoteArg(esn, esn_word, sizeof(esn_word)) != 0) return 1;
  char cmd[512];
  int n = snprintf(cmd, sizeof(cmd), "%s%s %s %d %s", dir, "norvane_agent_handle.sh", "analyze_osd_process_sub_health",
                   static_cast<int>(pool_id), esn_word);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf failed %d", n);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kSubHealthTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "This command: %s execute fail", cmd);
    return 1;
  }
  if (strcmp(rsp.value, "no") == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "This esn osd is not sub health, shell: %s", esn);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "analyze_osd_process_sub_health, esn(%s) poolid(%u) from monitor file success", esn,
          static_cast<unsigned>(pool_id));
  return 0;
}

osd_info_v52 *analyze_osd_info_sub_health_out_reason(const norvane_agent_req_hdr *req, uint32_t *len, int pos) {
  if (req == nullptr || len == nullptr || *len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or osd info len(%u) is 0!", len != nullptr ? *len : 0u);
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(get_osd_info_struct_len(req->version));
  const int n = static_cast<int>(*len / size);
  osd_info_v52 *all = analyze_osd_init_v52(reinterpret_cast<const char *>(req->value) + pos, n, req->version);
  if (all == nullptr) return nullptr;
  ORU_LOG(ORU_LOG_DEBUG, "*osd_info_len:%u, osd_num_tmp:%d", *len, n);
  osd_info_v52 *kept = alloc_list(n);
  if (kept == nullptr) {
    free(all);
    return nullptr;
  }
  uint32_t count = 0;
  for (int i = 0; i < n; ++i) {
    if (analyze_osd_process_sub_health(all[i].pool_id, all[i].osd_sn) != 0) continue;
    kept[count] = all[i];
    ++count;
    ORU_LOG(ORU_LOG_DEBUG, "osd_num_sub_health:%u, pos:%u, buf_offset:%u", count, static_cast<unsigned>(i),
            static_cast<unsigned>((count - 1) * sizeof(osd_info_v52)));
  }
  free(all);
  ORU_LOG(ORU_LOG_INFO, "analyze_osd_info_sub_health_out_reason, osd_num_sub_health: %u", count);
  *len = count * static_cast<uint32_t>(sizeof(osd_info_v52));
  if (count == 0) {
    free(kept);
    return nullptr;
  }
  return kept;
}

osd_info_v52 *analyze_osd_info_sub_health(const norvane_agent_req_hdr *req, int pos, uint32_t *len,
                                          uint8_t *reason_flag) {
  if (req == nullptr || len == nullptr || *len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "ptr to req is NULL or osd info len(%u) is 0!", len != nullptr ? *len : 0u);
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(get_osd_info_struct_len(req->version));
  if (pos < 0 || req->value == nullptr || static_cast<uint64_t>(pos) + *len > req->length || *len % size != 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "analyze_osd_info error, osd_info_len is %d, p_req_length is %d, pos is %d, sizeof(osd_info_v51) is %d",
            static_cast<int>(*len), static_cast<int>(req->length), pos, static_cast<int>(size));
    return nullptr;
  }
  uint8_t flag = req->value[pos + size - 8];
  if (reason_flag != nullptr) *reason_flag = flag;
  ORU_LOG(ORU_LOG_DEBUG, "add_monitor_reason_flag:%u", static_cast<unsigned>(flag));
  if (flag == 1) return analyze_osd_info_sub_health_out_reason(req, len, pos);
  return analyze_osd_init_v52(reinterpret_cast<const char *>(req->value) + pos, static_cast<int>(*len / size),
                              req->version);
}

add_osd_to_mdc_req *analyze_osd_info_req(const norvane_agent_req_hdr *req, uint8_t *reason_flag, int *osd_num) {
  if (req == nullptr || req->value == nullptr) return nullptr;
  auto *rec = static_cast<add_osd_to_mdc_req *>(calloc(1, sizeof(add_osd_to_mdc_req)));
  if (rec == nullptr) {
    deploy_log_alloc_failure(errno, "malloc analyze_osd_info_req failed");
    return nullptr;
  }
  rec->type = req->type;
  rec->length = req->length;
  if (analyze_uint32_t(req, 0, &rec->osd_info_len) != 0) {
    free_add_osd_to_mdc(rec);
    return nullptr;
  }
  const uint32_t size = static_cast<uint32_t>(get_osd_info_struct_len(req->version));
  const uint32_t count = rec->osd_info_len / size;
  if (count == 0 || count > OSD_LIST_MAX_RECORDS) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_osd_info_req error: osd_num=%d osd_info_len=%d osd_struct_len=%d",
            static_cast<int>(count), static_cast<int>(rec->osd_info_len), static_cast<int>(size));
    free_add_osd_to_mdc(rec);
    return nullptr;
  }
  uint8_t flag = 0;
  rec->osd_info = analyze_osd_info_sub_health(req, 4, &rec->osd_info_len, &flag);
  if (reason_flag != nullptr) *reason_flag = flag;
  if (rec->osd_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to parse osd_info!");
    free_add_osd_to_mdc(rec);
    return nullptr;
  }
  if (osd_num != nullptr) {
    *osd_num = flag == 1 ? static_cast<int>(rec->osd_info_len / sizeof(osd_info_v52)) : static_cast<int>(count);
  }
  return rec;
}

void free_add_osd_to_mdc(add_osd_to_mdc_req *rec) {
  if (rec == nullptr) return;
  free(rec->osd_info);
  rec->osd_info = nullptr;
  free(rec);
}
