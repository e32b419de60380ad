#include "deploy/osd_monitor_add.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "deploy/deploy_util.h"
#include "deploy/osd_cfg_file.h"
#include "deploy/osd_conf_check.h"
#include "deploy/osd_neighbour_seams.h"
#include "deploy/osd_start.h"
#include "disk/disk_treat.h"
#include "disk/nvdimm.h"
#include "handlers/deploy_req_decode.h"
#include "handlers/mdc_exchange.h"
#include "rep/vol_check.h"
#include "supervision/osd_entries.h"
#include "supervision/script_line.h"
#include "supervision/storage_pool.h"
#include "supervision/storage_pool_conf.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kOsdMonitorScriptTimeout = 600;
constexpr int kOsdCacheValueLen = 4096;
constexpr int kPoolParamMissing = 543013;  // DA_ERR_NO_HAVE_POOL_INFO
constexpr int kDiskMonitorFail = 501032;   // DA_ERR_DISK_MONITOR_FAIL
constexpr nrv_u8 kOppositeMainType = 5;    // the only main media the take-over starts

std::mutex g_pool_cache_list_mutex;

using deploy_util::record_count;

bool serial_empty(const osd_info_v52 &osd) { return osd.osd_sn[0] == '\0'; }

using deploy_util::copy_to_usb;

std::vector<std::string> split_serials(const char *value) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = value; *p != '\0'; ++p) {
    if (*p == '@') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

void reset_dead_slots(nrv_u16 *dead_slots) {
  for (int i = 0; i < OSD_DEAD_SLOT_NUM; ++i) dead_slots[i] = POOL_SLOT_END;
}

}  // namespace

std::mutex &pool_cache_list_mutex() { return g_pool_cache_list_mutex; }

int get_osd_dead_solt_info(const osd_info_v52 *records, nrv_u32 count, nrv_u8 version,
                           nrv_u16 dead_slots[OSD_DEAD_SLOT_NUM]) {
  if (count > OSD_DEAD_SCAN_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "osd_num is invalid, osd_num=%u", count);
    return DA_ERR_PARA;
  }
  if (count != 0 && (records == nullptr || dead_slots == nullptr)) return DA_ERR_PARA;
  int dead = 0;
  for (nrv_u32 i = 0; i < count; ++i) {
    if (!serial_empty(records[i])) continue;
    // The list has 128 entries: a 129th dead record is refused rather than written past it.
    if (dead >= OSD_DEAD_SLOT_NUM) {
      ORU_LOG(ORU_LOG_ERROR, "more than %d dead osd slots, version=%u", OSD_DEAD_SLOT_NUM, version);
      return DA_ERR_PARA;
    }
    dead_slots[dead++] = records[i].slot_no;
  }
  return 0;
}

int separate_osd_dead_solt_info_v52(nrv_u32 *osd_info_len, osd_info_v52 **osd_info) {
  if (osd_info_len == nullptr || osd_info == nullptr || *osd_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "separate_osd_dead_solt_info input para failed");
    return DA_ERR_PARA;
  }
  const nrv_u32 count = *osd_info_len / static_cast<nrv_u32>(sizeof(osd_info_v52));
  nrv_u32 live = 0;
  for (nrv_u32 i = 0; i < count; ++i) live += serial_empty((*osd_info)[i]) ? 0 : 1;
  if (live == count) return 0;
  if (live == 0) {
    ORU_LOG(ORU_LOG_ERROR, "no live osd among %u records", count);
    return DA_ERR_MALLOC_FAIL;
  }
  auto *kept = static_cast<osd_info_v52 *>(calloc(live, sizeof(osd_info_v52)));
  if (kept == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc live osd list failed");
    return DA_ERR_MALLOC_FAIL;
  }
  nrv_u32 n = 0;
  for (nrv_u32 i = 0; i < count; ++i) {
    if (!serial_empty((*osd_info)[i])) kept[n++] = (*osd_info)[i];
  }
  free(*osd_info);
  *osd_info = kept;
  *osd_info_len = live * static_cast<nrv_u32>(sizeof(osd_info_v52));
  return 0;
}

int separate_all_osd_dead_solt_info_v52(add_osd_req_v52 *req) {
  const int ret = req == nullptr ? DA_ERR_PARA : separate_osd_dead_solt_info_v52(&req->osd_info_len, &req->osd_info);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_osd separate_osd_dead_solt_info  failed");
  return ret;
}

int add_pool_cache_to_monitor_file(nrv_u16 poolId, const esn_list_t *cache_esn, nrv_u8 own_side) {
  const int n = cache_esn == nullptr || cache_esn->para == nullptr ? 0 : cache_esn->param_len / 64;
  if (n == 0) {
    ORU_LOG(ORU_LOG_INFO, "cache_count=0");
    return 0;
  }
  const char *section = own_side != 0 ? "OSD_PROCESS" : "OPPOSITE_OSD_PROCESS";
  const std::string key = (own_side != 0 ? "osd_" : "opposite_osd_") + std::to_string(poolId) + "_cache";
  char file[ORU_DIR_LEN] = {0};
  if (DumpOruConfMonitorFilePath(file, sizeof(file)) != 0) return 1;

  std::lock_guard<std::mutex> lock(g_pool_cache_list_mutex);
  char value[kOsdCacheValueLen] = {0};
  if (read_profile_string(section, key.c_str(), value, sizeof(value), "", file) == -1) {
    ORU_LOG(ORU_LOG_ERROR, "read %s %s failed", section, key.c_str());
    return 1;
  }
  std::vector<std::string> listed = split_serials(value);
  if (listed.size() > POOL_CACHE_ESN_MAX_NUM) {
    ORU_LOG(ORU_LOG_ERROR, "pool id=%u lists %zu cache esn, more than %d: left unchanged", poolId, listed.size(),
            POOL_CACHE_ESN_MAX_NUM);
    return 1;
  }
  bool changed = false;
  for (int i = 0; i < n; ++i) {
    const std::string esn(cache_esn->para[i], strnlen(cache_esn->para[i], 64));
    // Whole serials are compared: A1 is a serial of its own even when A12 is listed.
    if (esn.empty() || std::find(listed.begin(), listed.end(), esn) != listed.end()) continue;
    listed.push_back(esn);
    changed = true;
  }
  // Written back as the listed serials joined by "@": empty pieces of the stored text are dropped.
  std::string total;
  for (const std::string &esn : listed) total += (total.empty() ? "" : "@") + esn;
  if (total.size() >= kOsdCacheValueLen) {
    ORU_LOG(ORU_LOG_ERROR, "pool id=%u cache esn list of %zu characters too long: left unchanged", poolId,
            total.size());
    return 1;
  }
  if (!changed) return 0;
  if (write_profile_string(section, key.c_str(), total.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "pool id=%u, total esn=%s error", poolId, total.c_str());
    return DA_ERR_PROCESS_MONITOR;
  }
  return 0;
}

int check_status_before_start_osd(const osd_info_v52 *records, nrv_u32 count, nrv_u8 version, nrv_u16 poolId,
                                  nrv_u16 dead_slots[OSD_DEAD_SLOT_NUM]) {
  int ret = check_osd_legal_by_component(records, static_cast<int>(count), true);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_osd_legal_by_component fail~~~");
    return ret == 1 ? static_cast<int>(DA_ERR_PARA) : ret;
  }
  if (norvane_agent_load_ko("osd_load_ko", poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "OSD_LOAD_KO load ko fail~~~");
    return DA_ERR_KO_LOAD;
  }
  ret = agent_check_nvdimm_all_alarms(poolId);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check nvdimm alarms fail,ret code(%d)", ret);
    return ret;
  }
  ret = get_osd_dead_solt_info(records, count, version, dead_slots);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "norvane agent expansion disk get_osd_dead_solt_info  failed");
  return ret;
}

int check_and_ready_start_osd_v52(add_osd_req_v52 *req, nrv_u8 version) {
  if (req->own_side != 0 && check_osd_monitor_info_by_poolid(req->poolId) == 1) {
    ORU_LOG(ORU_LOG_INFO, "pool(%hu) is runing,not add osd again", req->poolId);
    return 0;
  }
  int ret = write_osd_cfg_file_v52(req, version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file fail~~~");
    return ret;
  }
  if (req->own_side == 0) return 0;
  if (norvane_agent_load_ko("osd_load_ko", req->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_osd OSD_LOAD_KO load ko fail~~~");
    return DA_ERR_KO_LOAD;
  }
  if (agent_check_nvdimm_not_invalid_unfill_alarms(req->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check nvdimm alarms of pool %hu fail", req->poolId);
    return 1;
  }
  ret = agent_start_osd_check_nvdimm(req->poolId);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "check nvdimm fail,ret code(%d)", ret);
  return ret;
}

int start_add_osd_when_own_side(add_osd_req_v52 *req, nrv_u8 version) {
  const std::string cmd = script_line("norvane_agent_handle.sh", {"set_bind"});
  shell_rsp rsp{};
  if (!cmd.empty()) shell_operate(cmd.c_str(), &rsp, kOsdMonitorScriptTimeout);
  if (cmd.empty() || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_bind failed, err_code=%d", cmd.empty() ? -1 : static_cast<int>(rsp.status));
  }
  const int ret = start_osd_server_v52(req, version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_osd start osd server failed");
    (void)del_all_monitor_osd_from_file(req);
  }
  return ret;
}

int osd_monitor_add_v52(add_osd_req_v52 *req, nrv_u8 version) {
  if (req == nullptr) return DA_ERR_PARA;
  int ret = check_and_ready_start_osd_v52(req, version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_and_ready_start_osd failed");
    return ret;
  }
  if (req->own_side != 0) {
    ret = pretreatment_add_osd_disk_v52(req);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "pretreatment_add_osd_disk error");
      return ret;
    }
  }
  nrv_u16 dead_slots[OSD_DEAD_SLOT_NUM];
  reset_dead_slots(dead_slots);
  ret = get_osd_dead_solt_info(req->osd_info, record_count(req), version, dead_slots);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_osd get_osd_dead_slot_info failed");
    return ret;
  }
  ret = separate_all_osd_dead_solt_info_v52(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "separate_all_osd_dead_solt_info_v52 failed");
    return ret;
  }
  if (add_pool_cache_to_monitor_file(req->poolId, &req->cache_esn, req->own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_pool_cache_to_monitor_file failed");
    return 1;
  }
  ret = add_all_monitor_osd_to_file(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_all_monitor_osd_to_file failed");
    return ret;
  }
  const nrv_u32 live = record_count(req);
  if (set_norvane_cluster_osd_info(req->poolId, req->osd_info, live, dead_slots, req->own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_osd_info failed");
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  if (osd_deploy_refresh_opposite_ips(req->own_side, req->osd_info, req->osd_info_len, version) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_cluster_opposite_ip_info fail");
    return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  }
  ret = osd_deploy_regist_fault(req->own_side);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "regist_fault_to_ardenel fail");
    return ret;
  }
  if (req->own_side != 0) {
    ret = start_add_osd_when_own_side(req, version);
    if (ret != 0) return ret;
  }
  if (copy_to_usb(DumpOruConfClusterInfoFilePath) != 0) return DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
  if (copy_to_usb(DumpOruConfMonitorFilePath) != 0) return DA_ERR_PROCESS_MONITOR;
  if (req->own_side == 0) return 0;
  if (add_osd_info_to_agent_monitor(req, static_cast<int>(live), version) != 0) return DA_ERR_PROCESS_MONITOR;
  if (osd_deploy_start_disk_monitor() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start disk monitor thread failed");
    return kDiskMonitorFail;
  }
  return 0;
}

int osd_monitor_switch_opposite_v51() {
  if (clear_osd_flush_cfg() != 0) ORU_LOG(ORU_LOG_ERROR, "clear_osd_flush_cfg failed");
  // A copy of the merged record: a pool command may replace the list's record meanwhile.
  storage_param merged{};
  storage_param *pool = &merged;
  if (osd_deploy_add_pool_opposite_info(pool) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read pool opposite params and update g_storage_info failed.");
    return kPoolParamMissing;
  }
  if (pool->pool_param.stoarge_type != kOppositeMainType) {
    ORU_LOG(ORU_LOG_ERROR, "pool main disk type(%d) not support", pool->pool_param.stoarge_type);
    return DA_ERR_ILLEGAL_DISK_TYPE;
  }
  const nrv_u16 pool_id = pool->pool_param.poolId;
  // The slots and monitor entries are moved whatever the start gives; a failed start is only logged.
  const int started = osd_deploy_start_opposite_hdd(pool_id);
  if (started != 0) ORU_LOG(ORU_LOG_ERROR, "start the opposite osds of pool %hu failed, ret=%d", pool_id, started);
  // The record's own slot list is the source: copy it so the writer never copies onto itself.
  nrv_u16 slots[POOL_OSD_SLOT_NUM];
  memcpy(slots, pool->osd_slot_list, sizeof(slots));
  if (refresh_norvane_cluster_osd(static_cast<nrv_u32>(pool->osd_status), static_cast<int>(pool->osd_min_slot),
                                  static_cast<int>(pool->osd_max_slot), slots, POOL_OSD_SLOT_NUM, pool, 1) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_norvane_cluster_osd failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (add_opposite_conf_to_own(pool_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_opposite_conf_to_own failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

// ---- 0xf09 ----

int write_file_for_expansion_disk(add_osd_req_v52 *req, const nrv_u16 *dead_slots, norvane_agent_req_hdr *p_req,
                                  norvane_agent_rsp_hdr *p_rsp) {
  (void)p_req;
  int ret = add_all_monitor_osd_to_file(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_all_monitor_osd_to_file error");
    p_rsp->status = ret;
    return ret;
  }
  if (set_norvane_cluster_osd_info(req->poolId, req->osd_info, record_count(req), dead_slots, req->own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_norvane_cluster_osd_info failed");
    p_rsp->status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
    return p_rsp->status;
  }
  if (add_pool_cache_to_monitor_file(req->poolId, &req->cache_esn, req->own_side) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_pool_cache_to_monitor_file failed");
    p_rsp->status = DA_ERR_PROCESS_MONITOR;
    return p_rsp->status;
  }
  return 0;
}

int refresh_file_for_expansion_disk(norvane_agent_rsp_hdr *p_rsp) {
  if (copy_to_usb(DumpOruConfMonitorFilePath) != 0 || copy_to_usb(DumpOruConfClusterInfoFilePath) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh file to usb failed");
    p_rsp->status = DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL;
    return p_rsp->status;
  }
  return 0;
}

namespace {

// Steps 3 to 6 of the expansion on a decoded request; sets p_rsp->status.
void expansion_disk_steps(add_osd_req_v52 *req, norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (check_osd_conf(req->poolId) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd conf is not exist or broken!");
    p_rsp->status = DA_ERR_OSD_CONF_IS_MISSING;
    return;
  }
  nrv_u16 dead_slots[OSD_DEAD_SLOT_NUM];
  reset_dead_slots(dead_slots);
  const bool own = req->own_side != 0;
  if (own) {
    const int ret = check_status_before_start_osd(req->osd_info, record_count(req), p_req->version, req->poolId,
                                                  dead_slots);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "check_status_before_start_osd not ready");
      p_rsp->status = ret;
      return;
    }
  }
  int ret = separate_all_osd_dead_solt_info_v52(req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "separate_all_osd_dead_slot_info_v52 failed");
    p_rsp->status = ret;
    return;
  }
  if (own) {
    ret = pretreatment_add_osd_disk_v52(req);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "pretreatment_add_osd_disk_v52 error");
      p_rsp->status = ret;
      return;
    }
  }
  if (write_file_for_expansion_disk(req, dead_slots, p_req, p_rsp) != 0) return;
  if (own) {
    ret = start_osd_server_v52(req, 5);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "norvane_agent_add_osd start osd server failed");
      (void)del_all_monitor_osd_from_file(req);
      p_rsp->status = ret;
      return;
    }
  }
  if (refresh_file_for_expansion_disk(p_rsp) != 0) return;
  if (own && add_osd_info_to_agent_monitor(req, static_cast<int>(record_count(req)), p_req->version) != 0) {
    p_rsp->status = DA_ERR_PROCESS_MONITOR;
  }
}

}  // namespace

int norvane_agent_expansion_disk_v52(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_expansion_disk_v5 start");
  if (p_rsp == nullptr) return DA_ERR_PARA;
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  std::unique_ptr<add_osd_req_v52, decltype(&free_add_osd_req_v52)> req(
      analyze_add_osd_req_v52(p_req, "expansion_disk"), &free_add_osd_req_v52);
  if (!req) {
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return p_rsp->status;
  }
  // The decoder widens the list to osd_info_v52 records but leaves the length of the wire form; every
  // step counts records as length / 1,122, so the length is made that of the widened list.
  const int wire_size = get_osd_info_struct_len(p_req->version);
  if (wire_size > 0) {
    req->osd_info_len = req->osd_info_len / static_cast<nrv_u32>(wire_size) * static_cast<nrv_u32>(sizeof(osd_info_v52));
  }
  ORU_LOG(ORU_LOG_INFO, "p_osd_v52->own_side=%u", req->own_side);
  expansion_disk_steps(req.get(), p_req, p_rsp);
  return p_rsp->status;
}

int norvane_agent_expansion_disk_v5(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return norvane_agent_expansion_disk_v52(p_req, p_rsp);
}
