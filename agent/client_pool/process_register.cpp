// Registration operations for an add-process request (no command of the agent sends one yet).
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client_pool/agent_cluster_entries.h"
#include "client_pool/agent_process_register.h"
#include "client_pool/table_common.h"
#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "core/agent_node.h"
#include "utility/nrv_req_text.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kIdPortRecord = sizeof(process_id_port_info_t);
constexpr int kReservedLen = 64;

std::string Upper(const char *name) {
  std::string s(name, strnlen(name, 31));
  for (auto &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writes every record of a parameter list as key = value into section of file.
int WriteParams(const parameter *list, uint16_t len, const std::string &section, const char *file) {
  if (list == nullptr) return 0;
  const auto *base = reinterpret_cast<const uint8_t *>(list);
  size_t pos = 0;
  while (pos + PARAMETER_HEAD_LEN <= len) {
    const auto *rec = reinterpret_cast<const parameter *>(base + pos);
    uint16_t value_len = rec->value_len;
    if (pos + PARAMETER_HEAD_LEN + value_len > len) {
      ORU_LOG(ORU_LOG_ERROR, "parameter list of section %s runs past its %u bytes", section.c_str(), len);
      return DA_ERR_WRITE_NORVANE_FILE;
    }
    std::string key(rec->key, strnlen(rec->key, PARAMETER_KEY_LEN - 1));
    std::string value(rec->value, strnlen(rec->value, value_len));
    if (write_profile_string(section.c_str(), key.c_str(), value.c_str(), file) != 0) {
      bool secret = oru_conf_key_is_secret(key.c_str(), static_cast<int>(key.size()));
      ORU_LOG(ORU_LOG_ERROR, "write file=%s key=%s value=%s fail", file, key.c_str(), secret ? "*****" : value.c_str());
      return DA_ERR_WRITE_NORVANE_FILE;
    }
    pos += PARAMETER_HEAD_LEN + value_len;
  }
  return 0;
}

}  // namespace

add_process_req *init_add_process_req(const char *type) {
  if (type == nullptr || strnlen(type, 32) > 31) {
    ORU_LOG(ORU_LOG_ERROR, "string copy failed %d, source str: [%s]", EINVAL, type != nullptr ? type : "");
    return nullptr;
  }
  auto *req = static_cast<add_process_req *>(calloc(1, sizeof(add_process_req)));
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s, malloc p_add_process failed", strerror(errno));
    return nullptr;
  }
  snprintf(req->process_type, sizeof(req->process_type), "%s", type);
  return req;
}

void free_add_process_req(add_process_req *req) {
  if (req == nullptr) return;
  free(req->process_ip);
  free(req->mdc_info);
  free(req->process_parameter);
  free(req->global_parameter);
  free(req->pool_parameter);
  free(req->process_info);
  free(req);
}

int analyze_basic_info_by_type(const norvane_agent_req_hdr *req, add_process_req *add_req, int *pos) {
  if (req == nullptr || add_req == nullptr || pos == nullptr) return 1;
  int ip_len = get_ip_len_from_version(req->version);
  char *manager_ip = analyze_vbs_manager_ip(req, *pos, ip_len);
  if (manager_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze vbs manager ip length is too short , vbs_manager_ip length is %d", ip_len);
    return 1;
  }
  snprintf(add_req->manager_ip, sizeof(add_req->manager_ip), "%s", manager_ip);
  free(manager_ip);
  char *process_ip = analyze_vbs_ip(req, *pos + ip_len, ip_len);
  if (process_ip == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze vbs  ip length is too short , vbs_ip length is %d", ip_len);
    return 1;
  }
  free(add_req->process_ip);
  add_req->process_ip = process_ip;
  int reserved_at = *pos + 2 * ip_len;
  if (static_cast<uint64_t>(reserved_at) + kReservedLen > req->length) {
    ORU_LOG(ORU_LOG_ERROR, "analyze vbs reserved is too short , reserved length is %d", kReservedLen);
    return 1;
  }
  memcpy(add_req->reserved, req->value + reserved_at, kReservedLen);
  *pos = reserved_at + kReservedLen;
  return 0;
}

process_id_port_info_t *analyze_process_id_port_info(const norvane_agent_req_hdr *req, int pos, uint16_t len) {
  if (req == nullptr || req->value == nullptr || pos < 0 || len == 0 || len % kIdPortRecord != 0 ||
      static_cast<uint64_t>(pos) + len > req->length) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_process_id_port_info error, p_req_length is %u, pos is %d, process_info_len is %u",
            req != nullptr ? req->length : 0U, pos, len);
    return nullptr;
  }
  auto *list = static_cast<process_id_port_info_t *>(malloc(len));
  if (list == nullptr) return nullptr;
  memcpy(list, req->value + pos, len);
  for (size_t i = 0; i < len / kIdPortRecord; ++i) {
    list[i].process_nid = ntohl(list[i].process_nid);
    list[i].process_port = ntohs(list[i].process_port);
    ORU_LOG(ORU_LOG_DEBUG, "process_id is %u, process_port is %u", list[i].process_nid, list[i].process_port);
  }
  return list;
}

int write_process_id_port_cfg_file(const process_id_port_info_t *list, int n, const char *key, const char *section,
                                   const char *file) {
  if (list == nullptr || key == nullptr || section == nullptr || file == nullptr || n < 0) {
    ORU_LOG(ORU_LOG_INFO, "write_process_id_port_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  std::string text;
  for (int i = 0; i < n; ++i) {
    char pair[32];
    snprintf(pair, sizeof(pair), i + 1 < n ? "%u:%u," : "%u:%u", list[i].process_nid, list[i].process_port);
    text += pair;
  }
  // A list that does not fit is refused whole: a cut list would name other instances than were sent.
  if (text.size() > 1023) {
    ORU_LOG(ORU_LOG_ERROR, "instance list of %d items too long for %s", n, key);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_profile_string(section, key, text.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file=%s key=%s value=%s fail", file, key, text.c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int write_process_param_list(const add_process_req *add_req, const char *file, int version) {
  if (add_req == nullptr || add_req->process_type[0] == '\0') return DA_ERR_PARA;
  if (file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_%s_param_list input para dst_file is null", add_req->process_type);
    return DA_ERR_PARA;
  }
  std::string kind = Upper(add_req->process_type);
  int ret = WriteParams(add_req->process_parameter, add_req->process_parameter_len, "NRV_MID_" + kind, file);
  if (ret == 0) ret = WriteParams(add_req->global_parameter, add_req->global_parameter_len, "NRV_GLOBAL", file);
  if (ret == 0 && version == 0) {
    ret = WriteParams(add_req->pool_parameter, add_req->pool_parameter_len, "DA_POOL_" + kind, file);
  }
  return ret;
}

int check_process_id_and_port_exists(const process_op_info_s_m *candidate, int node_process) {
  if (candidate == nullptr || node_process < 0 || node_process >= NODE_PROCESS_NUM) return 1;
  const process_op_info_m_m &t = g_process_op_info[node_process];
  const process_op_info_s_m *rec = t.head;
  for (int i = 0; rec != nullptr && i < t.process_manager_num; ++i, rec = rec->next) {
    for (int j = 0; j < rec->process_num && j < CLIENT_POOL_MAX_INSTANCES; ++j) {
      const process_id_port_info_t have = rec->process_sock_info[j].process_id_port_info;
      for (int k = 0; k < candidate->process_num && k < CLIENT_POOL_MAX_INSTANCES; ++k) {
        const process_id_port_info_t want = candidate->process_sock_info[k].process_id_port_info;
        if (want.process_nid == have.process_nid) {
          ORU_LOG(ORU_LOG_ERROR, "Failed to check process nid, nid [%u] has been used.", want.process_nid);
          return PROCESS_NID_USED;
        }
        if (want.process_port == have.process_port) {
          ORU_LOG(ORU_LOG_ERROR, "Failed to check process port, port [%u] has been used.", want.process_port);
          return PROCESS_PORT_USED;
        }
      }
    }
  }
  return 0;
}

int norvane_agent_check_process_id_and_port(const norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp,
                                            int node_process) {
  if (req == nullptr || rsp == nullptr) return 1;
  if (req->length != sizeof(check_process_id_and_port_s) || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "message length from manager is error: length is %u, need %zu", req->length,
            sizeof(check_process_id_and_port_s));
    rsp->status = DA_ERR_PARA;
    return 1;
  }
  check_process_id_and_port_s pair;
  memcpy(&pair, req->value, sizeof(pair));
  process_op_info_s_m candidate{};
  candidate.process_num = 1;
  candidate.process_sock_info[0].process_id_port_info.process_nid = pair.process_id;
  candidate.process_sock_info[0].process_id_port_info.process_port = static_cast<uint16_t>(pair.process_port);
  int ret;
  {
    client_pool::Locked lock(&g_process_mutex);
    ret = check_process_id_and_port_exists(&candidate, node_process);
  }
  rsp->status = ret == 0 ? 0 : PROCESS_ID_PORT_CONFLICT;
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_check_process_id_and_port: check result [ %d ]", ret);
  return 0;
}

int set_norvane_cluster_process_info(const add_process_req *add_req) {
  if (add_req == nullptr) return 1;
  norvane_cluster_info &c = norvane_cluster_status_info;
  process_cluster_info *rec = get_process_cluster_info_by_manager_ip(add_req->manager_ip);
  if (rec == nullptr) {
    rec = static_cast<process_cluster_info *>(calloc(1, sizeof(process_cluster_info)));
    if (rec == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_process_info malloc fail.");
      return 1;
    }
    rec->process_cluster_index = c.process_cluster_num + 1;
    rec->next = c.process_cluster_info_head;
    c.process_cluster_info_head = rec;
    ++c.process_cluster_num;
  }
  client_pool::CopyIp(rec->manager_ip, add_req->manager_ip);
  // The count names exactly the ids kept: the start-up loader refuses a count above the ten ids.
  int num = static_cast<int>(add_req->process_info_len / kIdPortRecord);
  if (num > CLUSTER_MAX_PROCESS_ID) num = CLUSTER_MAX_PROCESS_ID;
  if (add_req->process_info == nullptr) num = 0;
  rec->process_num = num;
  std::string ids;
  for (int i = 0; i < num; ++i) {
    rec->process_id[i] = static_cast<nrv_s32>(add_req->process_info[i].process_nid);
    ids += std::to_string(rec->process_id[i]) + "@";
  }
  if (refresh_norvane_cluster_process(1, ids.c_str(), rec->manager_ip, add_req->process_type) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_process failed, process_status is %d, process_id is %s", 1,
            ids.c_str());
    return 1;
  }
  return 0;
}
