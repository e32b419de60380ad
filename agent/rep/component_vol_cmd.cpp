#include "rep/component_vol_cmd.h"

#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "component_monitor/component_mon.h"
#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "rep/component_names.h"
#include "rep/vol_check.h"
#include "rep/volume_pretreatment.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr nrv_u32 kVolHead = sizeof(vol_parameter);  // 52
constexpr nrv_u32 kRspVol = sizeof(rsp_vol_parameter);
constexpr nrv_u32 kSysDevLen = 256;

template <size_t N>
void copy_width(char (&dst)[N], const char *src, size_t width) {
  size_t n = strnlen(src, width < N ? width : N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The manager address of a request: the loop-back text of the manager family or the configured
// manager address, each compared over the family's IP text width. An empty text is neither.
bool manager_ip_legal(const char *ip) {
  const nrv_ip_family_t &fam = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0];
  if (ip[0] == '\0') return false;
  return strncmp(ip, fam.loop_ip, fam.ip_lenth) == 0 || strncmp(ip, g_agent_sys_val.manager_ip, fam.ip_lenth) == 0;
}

void force_record_nuls(rsp_vol_parameter *r) {
  r->key[sizeof(r->key) - 1] = '\0';
  r->value[sizeof(r->value) - 1] = '\0';
  r->disk_name[sizeof(r->disk_name) - 1] = '\0';
}

// Fills vol from a resolved record, refreshes its device and checks it; then the IO probe. 0 or 1.
int init_and_check(const rsp_vol_parameter *r, process_vol *vol, const char *sys_dev) {
  *vol = process_vol{};
  if (check_and_init_vol_info(r, vol) != 0 || check_dev_legal(vol, sys_dev) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "init vol info from param fail");
    return 1;
  }
  return 0;
}

// 0xF52 step 6: the resolved volumes in request order, or 1 at the first record that fails.
int query_component_vol_by_type(uint8_t *records, nrv_u32 tlv_len, const char *type, std::vector<process_vol> *out) {
  char sys_dev[kSysDevLen] = {0};
  if (get_sys_dev(sys_dev, sizeof(sys_dev)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get sys dev fail");
    return 1;
  }
  // The record check has proven that whole records fill the area exactly.
  for (nrv_u32 at = 0; at + kVolHead <= tlv_len;) {
    auto *param = reinterpret_cast<vol_parameter *>(records + at);
    nrv_u16 value_len = 0;
    memcpy(&value_len, records + at + offsetof(vol_parameter, value_len), sizeof(value_len));
    if (value_len == 0) {
      ORU_LOG(ORU_LOG_ERROR, "parameter:key=%s, value_len=%u", param->key, value_len);
      return 1;
    }
    process_vol vol{};
    if (init_vol_info_from_param(param, &vol, type) != 0 || check_dev_legal(&vol, sys_dev) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "init vol info from param fail");
      return 1;
    }
    if (probe_metadata_volume(vol.disk_name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "dev is unavailable");
      return 1;
    }
    out->push_back(vol);
    at += kVolHead + value_len;
  }
  return 0;
}

// 0xF48 step 6. 0 or 1; the first failing record stops it.
int add_component_vol_by_type(component_vol *c_vol, rsp_vol_parameter *records, nrv_u16 vol_num) {
  char sys_dev[kSysDevLen] = {0};
  if (get_sys_dev(sys_dev, sizeof(sys_dev)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get sys dev fail");
    return 1;
  }
  if (write_component_vol_info(c_vol) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write fail component additional information");
    return 1;
  }
  for (nrv_u16 i = 0; i < vol_num; ++i) {
    force_record_nuls(&records[i]);
    process_vol vol{};
    if (init_and_check(&records[i], &vol, sys_dev) != 0) return 1;
    if (check_key_exist_when_start(vol.key, c_vol) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "dev key is exist");
      return 1;
    }
    if (refresh_and_check_dev_exist(vol.disk_name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "dev name is exist");
      return 1;
    }
    if (probe_metadata_volume(vol.disk_name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "dev is unavailable");
      return 1;
    }
    if (add_vol_process_to_memory_and_file(&vol, c_vol) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "add vol info memory and file fail");
      return 1;
    }
  }
  return 0;
}

// 0xF63 step 4. 0 or 1; volumes stored before a failing record stay stored.
int update_component_vol_by_type(component_update_param *body, nrv_u16 vol_num) {
  component_vol *c_vol = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    c_vol = get_exist_vol_component(body->component_name, body->clusterId);
    if (c_vol == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get component fail, type=%s", body->component_name);
      return 1;
    }
    if (strncmp(c_vol->vol_type, body->type, sizeof(c_vol->vol_type)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "type error: old type is %s, new type is %s", c_vol->vol_type, body->type);
      return 1;
    }
  }
  char sys_dev[kSysDevLen] = {0};
  if (get_sys_dev(sys_dev, sizeof(sys_dev)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get sys dev fail");
    return 1;
  }
  for (nrv_u16 i = 0; i < vol_num; ++i) {
    force_record_nuls(&body->vol[i]);
    process_vol vol{};
    if (init_and_check(&body->vol[i], &vol, sys_dev) != 0) return 1;
    if (probe_metadata_volume(vol.disk_name) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "dev is unavailable");
      return 1;
    }
    if (update_vol_process(&vol, c_vol) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "update vol info memory and file fail");
      return 1;
    }
    if (update_service_config_file(body->component_name, body->clusterId, vol.key) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "update service config file fail");
      return 1;
    }
  }
  return 0;
}

// A body of the layout's head and vol_num of its records (vol_num read at `count_at`): its length must
// be exactly that. Sets DA_ERR_PARA and says so when it is not.
bool vol_records_length_ok(const norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp,
                           const BodyLayout &layout, size_t count_at, nrv_u16 *vol_num) {
  const nrv_u32 head = BodyLayoutSize(layout, 0);
  const nrv_u32 record = BodyRecordSize(layout, 0);
  *vol_num = 0;
  if (p_req->length > head - 1) memcpy(vol_num, p_req->value + count_at, sizeof(*vol_num));
  if (p_req->length > head - 1 && p_req->length == head + record * *vol_num) return true;
  ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d",
          p_req->length <= head - 1 ? head : head + record * *vol_num, p_req->length);
  p_rsp->status = DA_ERR_PARA;
  return false;
}

}  // namespace

int check_metadate_info_by_cluster(const char *component_type) {
  if (component_type == nullptr) return 1;
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    for (const auto &c : g_component_vol.component) {
      if (strncmp(c->component_type, component_type, sizeof(c->component_type)) == 0 && !c->process.empty()) {
        ORU_LOG(ORU_LOG_ERROR, "metadata vol exist, type=%s, cluster=%u", component_type, c->clusterId);
        return 1;
      }
    }
  }
  if (component_monitor_script("check", "check_metadata_cluster", {component_type}, 10) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process config file is exist(component_type=%s)", component_type);
    return DA_ERR_UVO_DISK_HAS_BEEN_PARTITIONED;
  }
  return 0;
}

int update_service_config_file(const char *component_type, nrv_u32 clusterId, const char *key) {
  if (component_type == nullptr || key == nullptr) return 1;
  component_mon_lock();
  int ret = 0;
  component *group = get_exist_component(component_type);
  if (group == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "get component fail, type=%s", component_type);
  } else {
    for (const component_process &p : group->process) {
      if (p.logo.clusterId != clusterId) continue;
      if (pretreatment_for_update(component_type, p.logo.process_type, clusterId, key) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "start pretreatment fail");
        ret = 1;
        break;
      }
    }
  }
  component_mon_unlock();
  return ret;
}

int norvane_agent_query_component_vol_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  const nrv_u32 width = is_new_ip_struct_version(p_req->version) ? 64 : 16;
  const nrv_u32 fixed = width + 66;
  if (p_req->length < fixed) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d", fixed, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  char manager_ip[65] = {0};
  char type[64] = {0};
  nrv_u16 tlv_len = 0;
  copy_width(manager_ip, reinterpret_cast<const char *>(p_req->value), width);
  memcpy(type, p_req->value + width, sizeof(type));
  type[sizeof(type) - 1] = '\0';
  memcpy(&tlv_len, p_req->value + width + 64, sizeof(tlv_len));
  if (p_req->length != fixed + tlv_len) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%d real_len=%d", fixed + tlv_len, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  if (!manager_ip_legal(manager_ip)) {
    ORU_LOG(ORU_LOG_ERROR, "manager ip illegal");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  uint8_t *records = p_req->value + fixed;
  if (norvane_agent_check_vol_parameter(tlv_len, records) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg param check error");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  std::vector<process_vol> vols;
  if (query_component_vol_by_type(records, tlv_len, type, &vols) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query componentvol failed");
    p_rsp->status = DA_ERR_MEDIA_DISK_ABNORMAL;
    return 1;
  }
  const size_t size = sizeof(nrv_u32) + kRspVol * vols.size();
  auto *body = static_cast<uint8_t *>(ORU_ZMALLOC_SIZE_LIMITED(size));
  if (body == nullptr) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  const nrv_u32 count = static_cast<nrv_u32>(vols.size());
  memcpy(body, &count, sizeof(count));
  for (size_t i = 0; i < vols.size(); ++i) {
    rsp_vol_parameter r{};
    memcpy(r.key, vols[i].key, sizeof(r.key));
    memcpy(r.value, vols[i].value, sizeof(r.value));
    memcpy(r.disk_name, vols[i].disk_name, sizeof(r.disk_name));
    r.vol_type = vols[i].type;
    r.slot = vols[i].slot;
    memcpy(body + sizeof(count) + i * kRspVol, &r, kRspVol);
  }
  free(p_rsp->value);
  p_rsp->value = body;
  p_rsp->length = static_cast<nrv_u32>(size);
  ORU_LOG(ORU_LOG_INFO, "query cluster vol param successfully");
  return 0;
}

int norvane_agent_set_component_vol_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) return 1;
  p_rsp->status = 0;
  p_rsp->length = 0;
  auto *body = reinterpret_cast<component_deploy_param *>(p_req->value);
  nrv_u16 vol_num = 0;
  if (!vol_records_length_ok(p_req, p_rsp, kSetComponentVolBody, offsetof(component_deploy_param, vol_num),
                             &vol_num)) {
    return 1;
  }
  if (check_service_name_legal(body->component_name, 64) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component name illegal");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  body->section[63] = '\0';
  body->type_key[63] = '\0';
  body->type[63] = '\0';
  nrv_u32 cluster = 0;
  memcpy(&cluster, p_req->value + offsetof(component_deploy_param, clusterId), sizeof(cluster));
  if (check_metadate_info_by_cluster(body->component_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "%s cluster has metadata config", body->component_name);
    p_rsp->status = DA_ERR_CHECK_COMPONENT_METADATA;
    return 1;
  }
  component_vol *c_vol = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_component_vol.lock);
    c_vol = get_vol_component(body->component_name, cluster);
    if (c_vol == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "get component fail, type=%s", body->component_name);
      p_rsp->status = DA_ERR_INNER_ERROR;
      return 1;
    }
    if (c_vol->num != 0) {
      ORU_LOG(ORU_LOG_ERROR, "vol component info exist, type=%s", body->component_name);
      p_rsp->status = DA_ERR_ADD_COMPONENT_ZK;
      return 1;
    }
    copy_width(c_vol->section, body->section, 64);
    copy_width(c_vol->type_key, body->type_key, 64);
    copy_width(c_vol->vol_type, body->type, 64);
    c_vol->clusterId = cluster;
  }
  if (add_component_vol_by_type(c_vol, body->vol, vol_num) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add componentvol failed, process will rollback. component_type=%s", body->component_name);
    p_rsp->status = DA_ERR_ADD_COMPONENT_ZK;
    if (delete_vol_by_component(body->component_name, cluster) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "rollback fail");
      p_rsp->status = DA_ERR_ROLLBACK;
    }
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "set cluster vol param successfully");
  return 0;
}

int norvane_agent_update_component_vol_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  auto *body = reinterpret_cast<component_update_param *>(p_req->value);
  nrv_u16 vol_num = 0;
  if (!vol_records_length_ok(p_req, p_rsp, kUpdateComponentVolBody, offsetof(component_update_param, vol_num),
                             &vol_num)) {
    return 1;
  }
  if (check_service_name_legal(body->component_name, 64) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  body->type[63] = '\0';
  if (update_component_vol_by_type(body, vol_num) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "update componentvol failed");
    p_rsp->status = DA_ERR_QUERY_COMPONENT_ZK;
    return 1;
  }
  if (stop_slow_component_disk_check() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "stop component slow disk error");
    p_rsp->status = DA_ERR_QUERY_COMPONENT_ZK;
    return 1;
  }
  if (start_slow_component_disk_check() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start component slow disk error");
    p_rsp->status = DA_ERR_QUERY_COMPONENT_ZK;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "update cluster vol param successfully");
  return 0;
}

int norvane_agent_del_component_vol_info(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return 1;
  if (p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is wrong");
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  constexpr nrv_u32 kLen = BodyLayoutSize(kClearComponentVolBody, 0);
  if (p_req->length != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", kLen, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  component_delete_vol_req req{};
  memcpy(&req, p_req->value, sizeof(req));
  if (check_service_name_legal(req.component_type, 64) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 1;
  }
  if (req.clusterId == 0xFFFFFFFFu) {
    ORU_LOG(ORU_LOG_INFO, "clear all %s cluster metadata info", req.component_type);
    if (clear_vol_metadata_by_no_cluster(req.component_type) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "clear %s fail", req.component_type);
      p_rsp->status = DA_ERR_CLEAR_NODE;
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "clear all %s cluster metadata info successfully", req.component_type);
    return 0;
  }
  if (delete_mem_vol_by_component(req.component_type, req.clusterId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear memery vol info.");
    p_rsp->status = DA_ERR_CLEAR_NODE;
    return 1;
  }
  if (clear_vol_conf_by_component(req.component_type, req.clusterId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to clear vol info configuration file.");
    p_rsp->status = DA_ERR_CLEAR_NODE;
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "delete vol info successfully");
  return 0;
}
