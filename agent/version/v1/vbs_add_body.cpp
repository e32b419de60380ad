#include "version/v1/vbs_add_body.h"

#include <stdlib.h>
#include <string.h>

#include "config/agent_ip.h"
#include "handlers/body_decode.h"
#include "utility/nrv_req_text.h"
#include "utility/oru_log.h"
#include "version/v1/versioned_body.h"

namespace {

// Whether count bytes lie within the body at pos (unsigned, so a position past the end never passes).
bool fits(const norvane_agent_req_hdr *req, int pos, uint64_t count) {
  return pos >= 0 && static_cast<uint64_t>(pos) <= req->length && count <= req->length - static_cast<uint64_t>(pos);
}

template <typename Entry>
Entry *copy_entries(const norvane_agent_req_hdr *req, int pos, uint16_t len, const char *what) {
  if (len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "malloc length error");
    return nullptr;
  }
  if (len % sizeof(Entry) != 0 || !fits(req, pos, len)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_vbs_id_port_info error, p_req_length is %d, pos is %d, %s is %d",
            static_cast<int>(req->length), pos, what, static_cast<int>(len));
    return nullptr;
  }
  auto *out = static_cast<Entry *>(malloc(len));
  if (out != nullptr) memcpy(out, req->value + pos, len);
  return out;
}

// A u16 count at *pos; *pos moves past it.
bool read_len(const norvane_agent_req_hdr *req, int *pos, uint16_t *len, const char *error) {
  if (analyze_uint16_t_v1(req, *pos, len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s", error);
    return false;
  }
  *pos += 2;
  return true;
}

// A u16 byte count and a checked parameter block.
bool read_vbs_block(const norvane_agent_req_hdr *req, int *pos, const char *what, uint16_t *len, parameter **block) {
  if (!read_len(req, pos, len, what)) return false;
  ORU_LOG(ORU_LOG_DEBUG, "%s=%d", what, static_cast<int>(*len));
  *block = analyze_parameter_v1(req, *pos, *len);
  if (*block == nullptr) return false;
  *pos += *len;
  return true;
}

// A byte run copied as it came (none for 0): the plog-client records, or its ports.
bool read_run(const norvane_agent_req_hdr *req, int *pos, uint16_t *len, uint8_t **run, bool ports) {
  if (analyze_uint16_t_v1(req, *pos, len) != 0 || !fits(req, *pos + 2, *len)) {
    if (ports) {
      ORU_LOG(ORU_LOG_ERROR, "analyze the length of port info failed %d", 1);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "analyze the length of xml list failed %d", 1);
    }
    return false;
  }
  *pos += 2;
  if (*len == 0) return true;
  *run = static_cast<uint8_t *>(malloc(*len));
  if (*run == nullptr) {
    if (ports) {
      ORU_LOG(ORU_LOG_ERROR, "alloc memory for plog client port info failed %d", 1);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "alloc memory for plog client xml list failed %d", 1);
    }
    return false;
  }
  memcpy(*run, req->value + *pos, *len);
  *pos += *len;
  return true;
}

}  // namespace

vbs_id_port_info *analyze_vbs_id_port_info_v1(const norvane_agent_req_hdr *p_req, int pos, uint16_t len) {
  vbs_id_port_info *out = copy_entries<vbs_id_port_info>(p_req, pos, len, "vbs_info_len");
  for (unsigned i = 0; out != nullptr && i < len / sizeof(vbs_id_port_info); ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "vbs_id is %d, vbs_port is %d", static_cast<int>(out[i].vbs_nid), out[i].vbs_port);
  }
  return out;
}

vbs_iscsi_url_info_v51 *analyze_vbs_iscsi_url_v51(const norvane_agent_req_hdr *p_req, int pos, uint16_t len) {
  vbs_iscsi_url_info_v51 *out = copy_entries<vbs_iscsi_url_info_v51>(p_req, pos, len, "iscsi_url_info_len");
  for (unsigned i = 0; out != nullptr && i < len / sizeof(vbs_iscsi_url_info_v51); ++i) {
    out[i].iscsi_ip[sizeof(out[i].iscsi_ip) - 1] = '\0';
    out[i].iscsi_port[sizeof(out[i].iscsi_port) - 1] = '\0';
    ORU_LOG(ORU_LOG_DEBUG, "vbs_id is %d, vbs_port is %s", static_cast<int>(out[i].vbs_nid), out[i].iscsi_port);
  }
  return out;
}

block_split_port_info *analyze_vbs_block_split_url(const norvane_agent_req_hdr *p_req, int pos, uint16_t len) {
  block_split_port_info *out = copy_entries<block_split_port_info>(p_req, pos, len, "iscsi_url_info_len");
  for (unsigned i = 0; out != nullptr && i < len / sizeof(block_split_port_info); ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "vbs_id is %d, block_split_port is %d,block_split_data_port:%d",
            static_cast<int>(out[i].vbs_nid), out[i].block_split_port, out[i].block_split_data_port);
  }
  return out;
}

int analyze_all_vbs_info_from_add_vbs_req(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec) {
  rec->manager_ip = analyze_vbs_manager_ip(p_req, *pos, 64);
  if (rec->manager_ip == nullptr) return 1;
  *pos += 64;
  char **texts[] = {&rec->vbs_ip, &rec->vbs_be_ip, &rec->ctrl_ip_and_ctrl_ip};
  for (int i = 0; i < 3; ++i) {
    *texts[i] = analyze_vbs_ip(p_req, *pos, 128);
    if (*texts[i] == nullptr) return 1;
    if (i == 0) ORU_LOG(ORU_LOG_DEBUG, "vbs_ip is %s", *texts[i]);
    if (i == 1) ORU_LOG(ORU_LOG_DEBUG, "vbs_be_ip is %s", *texts[i]);
    if (i == 2) ORU_LOG(ORU_LOG_DEBUG, "control is %s", *texts[i]);
    *pos += 128;
  }
  if (!read_len(p_req, pos, &rec->vbs_info_len, "analyze vbs_info_len failed")) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "vbs_info_len=%d", static_cast<int>(rec->vbs_info_len));
  if (rec->vbs_info_len > VBS_INFO_LEN_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "vbs info len(%u) too long!", static_cast<unsigned>(rec->vbs_info_len));
    return 1;
  }
  rec->vbs_info = analyze_vbs_id_port_info_v1(p_req, *pos, rec->vbs_info_len);
  if (rec->vbs_info == nullptr) return 1;
  *pos += rec->vbs_info_len;
  return 0;
}

int analyze_all_mdc_info_from_add_vbs_req(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec) {
  if (!read_len(p_req, pos, &rec->mdc_info_len, "analyze mdc_info_len failed")) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "mdc_info_len=%d", static_cast<int>(rec->mdc_info_len));
  // Old-class bodies carry 260-byte entries too; they are handed on as they came.
  const uint32_t at = static_cast<uint32_t>(*pos);
  rec->mdc_info = is_multi_ip_struct_version(p_req->version)
                      ? static_cast<void *>(analyze_mdc_info_v52_from_v1(p_req, at, rec->mdc_info_len))
                      : static_cast<void *>(analyze_mdc_info_v51_from_v1(p_req, at, rec->mdc_info_len));
  if (rec->mdc_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze mdc_info failed");
    return 1;
  }
  *pos += rec->mdc_info_len;
  return 0;
}

int analyze_ctrl_ip_and_param_len_from_add_vbs_req(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec) {
  const uint64_t ctrl_len = sizeof(rec->ctrl_ip);
  if (is_multi_ip_struct_version(p_req->version)) {
    if (!fits(p_req, *pos, ctrl_len)) {
      ORU_LOG(ORU_LOG_ERROR, "req length(%u) reduce offset(%d) is smaller than ctrl ip len(%u).", p_req->length, *pos,
              static_cast<unsigned>(ctrl_len));
      return 1;
    }
    memcpy(rec->ctrl_ip, p_req->value + *pos, ctrl_len - 1);
    rec->ctrl_ip[ctrl_len - 1] = '\0';
  }
  // Every class carries the 64 bytes.
  *pos += static_cast<int>(ctrl_len);
  if (!read_len(p_req, pos, &rec->vbs_parameter_len, "analyze vbs_parameter_len failed")) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "vbs_parameter_len=%d", static_cast<int>(rec->vbs_parameter_len));
  return 0;
}

int analyze_add_vbs_other_req_cloudbackup_v52(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec) {
  if (!read_len(p_req, pos, &rec->pellory_parameter_len, "memcpy_s failed when copy pellory's para length.")) return 1;
  const uint64_t bytes = static_cast<uint64_t>(rec->pellory_parameter_len) * sizeof(vbs_id_port_info);
  if (!fits(p_req, *pos, bytes)) {
    ORU_LOG(ORU_LOG_ERROR, "memcpy_s failed when copy pellory's para.");
    return 1;
  }
  if (bytes == 0) return 0;
  rec->pellory_parameter = static_cast<vbs_id_port_info *>(malloc(bytes));
  if (rec->pellory_parameter == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed when copy pellory's para.");
    return 1;
  }
  memcpy(rec->pellory_parameter, p_req->value + *pos, bytes);
  *pos += static_cast<int>(bytes);
  return 0;
}

int analyze_add_vbs_other_req_v52(const norvane_agent_req_hdr *p_req, int *pos, add_vbs_req_v52 *rec) {
  if (!read_vbs_block(p_req, pos, "global_parameter_len", &rec->global_parameter_len, &rec->global_parameter)) return 1;
  if (!read_len(p_req, pos, &rec->iscsi_url_len, "analyze iscsi_url_len failed")) return 1;
  rec->iscsi_url_info = analyze_vbs_iscsi_url_v51(p_req, *pos, rec->iscsi_url_len);
  if (rec->iscsi_url_info == nullptr) return 1;
  *pos += rec->iscsi_url_len;
  if (!read_vbs_block(p_req, pos, "iscsi_parameter_len", &rec->iscsi_parameter_len, &rec->iscsi_parameter)) return 1;
  if (!read_len(p_req, pos, &rec->split_info_len, "analyze split_info_len failed")) return 1;
  ORU_LOG(ORU_LOG_INFO, "split_info_len parameter len(%u)!", static_cast<unsigned>(rec->split_info_len));
  rec->block_split_port = analyze_vbs_block_split_url(p_req, *pos, rec->split_info_len);
  if (rec->block_split_port == nullptr) return 1;
  *pos += rec->split_info_len;
  return analyze_add_vbs_other_req_cloudbackup_v52(p_req, pos, rec);
}

int analyze_plogclient_param_from_add_vbs_req_v52(const norvane_agent_req_hdr *p_req, int *pos, plogclient_param *plog) {
  if (!read_run(p_req, pos, &plog->xml_list_len, &plog->p_xml_list, false) ||
      !read_run(p_req, pos, &plog->port_len, &plog->p_port_info, true)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze plog client parameters from add vbs request failed %d", 1);
    return 1;
  }
  return 0;
}

add_vbs_req_v52 *analyze_add_vbs_req_v52(const norvane_agent_req_hdr *p_req) {
  if (p_req == nullptr || p_req->value == nullptr) return nullptr;
  auto *rec = static_cast<add_vbs_req_v52 *>(calloc(1, sizeof(add_vbs_req_v52)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc p_add_vbs failed");
    return nullptr;
  }
  rec->type = p_req->type;
  rec->length = p_req->length;
  ORU_LOG(ORU_LOG_DEBUG, "info_length is %d", static_cast<int>(p_req->length));
  int pos = 0;
  const bool ok = analyze_all_vbs_info_from_add_vbs_req(p_req, &pos, rec) == 0 &&
                  analyze_all_mdc_info_from_add_vbs_req(p_req, &pos, rec) == 0 &&
                  analyze_ctrl_ip_and_param_len_from_add_vbs_req(p_req, &pos, rec) == 0 &&
                  (rec->vbs_parameter = analyze_parameter_v1(p_req, pos, rec->vbs_parameter_len)) != nullptr &&
                  (pos += rec->vbs_parameter_len, analyze_add_vbs_other_req_v52(p_req, &pos, rec) == 0) &&
                  analyze_plogclient_param_from_add_vbs_req_v52(p_req, &pos, &rec->plogclient_param) == 0;
  if (!ok) {
    free_add_vbs_req_v52(rec);
    return nullptr;
  }
  return rec;
}

void free_add_vbs_req_v52(add_vbs_req_v52 *rec) {
  if (rec == nullptr) return;
  free(rec->manager_ip);
  free(rec->vbs_ip);
  free(rec->vbs_be_ip);
  free(rec->ctrl_ip_and_ctrl_ip);
  free(rec->vbs_info);
  free(rec->mdc_info);
  free(rec->vbs_parameter);
  free(rec->global_parameter);
  free(rec->iscsi_url_info);
  free(rec->iscsi_parameter);
  free(rec->block_split_port);
  free(rec->pg_info.instance_pg_info);
  free(rec->pellory_parameter);
  free(rec->plogclient_param.p_xml_list);
  free(rec->plogclient_param.p_port_info);
  free(rec);
}
