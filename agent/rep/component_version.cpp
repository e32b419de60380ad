#include "rep/component_version.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "utility/request_layouts.h"
#include "nrv_root.h"
#include "rep/component_cfg.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

const service_software_type g_software_type[2] = {
    {"serviceSoft", "service software package"},
    {"driver", "service driver package"},
};

namespace {

constexpr nrv_u32 kVersionBody = BodyLayoutSize(kComponentVersionBody, 0);
constexpr nrv_u32 kSoftwareTypes = sizeof(g_software_type) / sizeof(g_software_type[0]);

// The answer: head with name and count, then the records. 0 or 1 (allocation).
int get_version_rsp_by_num(norvane_agent_rsp_hdr *p_rsp, const char *component_name, const version_info *records,
                           nrv_u16 count) {
  const size_t size = sizeof(version_list) + sizeof(version_info) * count;
  auto *body = static_cast<uint8_t *>(calloc(1, size));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc resp fail.");
    return 1;
  }
  version_list head{};
  snprintf(head.component_name, sizeof(head.component_name), "%s", component_name);
  head.version_num = count;
  memcpy(body, &head, sizeof(head));
  if (count != 0) memcpy(body + sizeof(head), records, sizeof(version_info) * count);
  free(p_rsp->value);
  p_rsp->value = body;
  p_rsp->length = static_cast<nrv_u32>(size);
  return 0;
}

}  // namespace

int norvane_agent_set_cluster_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  constexpr nrv_u32 head = sizeof(deploy_param);
  if (p_req->length < head) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d", head, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  auto *body = reinterpret_cast<deploy_param *>(p_req->value);
  nrv_u16 tlv_len = 0;
  memcpy(&tlv_len, p_req->value + offsetof(deploy_param, tlv_len), sizeof(tlv_len));
  if (p_req->length != head + tlv_len) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d", head + tlv_len, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (check_service_name_legal(body->component_name, COMPONENT_NAME_LEN) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component name illegal");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "to be set cluster param. component_type=%s", body->component_name);
  char section[128] = {0};
  int n = snprintf(section, sizeof(section), "%s_cluster", body->component_name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(section)) {
    ORU_LOG(ORU_LOG_ERROR, "section format section fail(%d)", n);
    p_rsp->status = DA_ERR_INNER_ERROR;
    return 1;
  }
  auto *params = reinterpret_cast<parameter *>(body->tlv);
  if (check_service_global_param(params, tlv_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_service_global_param failed");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  const std::string file = nrv_rooted(COMPONENT_DEPLOY_FILE);
  if (write_cluster_cfg(params, tlv_len, file.c_str(), section) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write cluster failed");
    p_rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "set cluster param successfully");
  return 0;
}

int get_component_version_by_type(const char *install_path, version_info *records, nrv_u16 *count,
                                  const char *software_type_key, const char *component_name) {
  const std::string file = nrv_rooted(COMPONENT_DEPLOY_FILE);
  const std::string section = std::string(component_name) + "_cluster";
  version_info &r = records[*count];
  r = version_info{};
  int ret = read_profile_string(section.c_str(), software_type_key, r.key, sizeof(r.key), "0", file.c_str());
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "can't find software_type. software_type_key=%s global_section=%s cfg=%s",
            software_type_key, section.c_str(), file.c_str());
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "find software_type error. software_type_key=%s global_section=%s cfg=%s",
            software_type_key, section.c_str(), file.c_str());
    return DA_ERR_READ_NORVANE_FILE;
  }
  const std::string version_file = nrv_rooted(std::string(install_path) + "/version/" + r.key + "Version");
  char *version = nullptr;
  if (get_conf_var(version_file.c_str(), "nodeVersion", &version) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get software type error, file: %s", version_file.c_str());
    return 0;
  }
  snprintf(r.value, sizeof(r.value), "%s", version);
  free(version);
  ++*count;
  ORU_LOG(ORU_LOG_INFO, "%s version is %s", r.key, r.value);
  return 0;
}

int norvane_agent_get_component_version(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (p_req->length != kVersionBody) {
    ORU_LOG(ORU_LOG_ERROR, "msg length is incorrect, need_len=%u, real_len=%u", kVersionBody, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  char name[kVersionBody] = {0};
  memcpy(name, p_req->value, kVersionBody - 1);
  ORU_LOG(ORU_LOG_INFO, "norvane agent start get %s version.", name);
  char install[256] = {0};
  int ret = get_component_install_path(name, install, sizeof(install));
  if (ret == 2) {
    ORU_LOG(ORU_LOG_INFO, "not find %s install path", name);
    if (get_version_rsp_by_num(p_rsp, name, nullptr, 0) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get version rsp fail");
      p_rsp->status = DA_ERR_MALLOC_FAIL;
      return 1;
    }
    return 0;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s install path fail", name);
    p_rsp->status = DA_ERR_READ_NORVANE_FILE;
    return 1;
  }
  version_info records[kSoftwareTypes];
  nrv_u16 count = 0;
  for (const service_software_type &t : g_software_type) {
    if (get_component_version_by_type(install, records, &count, t.software_type_key, name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get component version by type fail: intall_path: %s, software_type_key: %s", install,
              t.software_type_key);
      p_rsp->status = DA_ERR_READ_NORVANE_FILE;
      return 1;
    }
  }
  if (get_version_rsp_by_num(p_rsp, name, records, count) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get version rsp fail");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "get node version sucessful, component_type:%s, legnth:%u", name, p_rsp->length);
  return 0;
}
