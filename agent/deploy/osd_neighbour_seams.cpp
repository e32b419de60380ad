#include "deploy/osd_neighbour_seams.h"

#include <atomic>

#include "utility/oru_log.h"

namespace {

std::atomic<osd_regist_fault_fn> g_regist_fault{nullptr};
std::atomic<osd_refresh_opposite_ips_fn> g_refresh_opposite_ips{nullptr};
std::atomic<osd_add_pool_opposite_info_fn> g_add_pool_opposite_info{nullptr};
std::atomic<osd_start_opposite_hdd_fn> g_start_opposite_hdd{nullptr};
std::atomic<osd_start_disk_monitor_fn> g_start_disk_monitor{nullptr};

}  // namespace

int osd_deploy_regist_fault(nrv_u8 own_side) {
  if (auto fn = g_regist_fault.load()) return fn(own_side);
  ORU_LOG(ORU_LOG_ERROR, "fault registration (side %u): none registered", own_side);
  return 1;
}

int osd_deploy_refresh_opposite_ips(nrv_u8 own_side, const osd_info_v52 *osds, nrv_u32 osd_info_len, nrv_u8 version) {
  if (auto fn = g_refresh_opposite_ips.load()) return fn(own_side, osds, osd_info_len, version);
  ORU_LOG(ORU_LOG_ERROR, "opposite address record: none registered");
  return 1;
}

int osd_deploy_add_pool_opposite_info(storage_param *p_new_storage_param) {
  if (auto fn = g_add_pool_opposite_info.load()) return fn(p_new_storage_param);
  ORU_LOG(ORU_LOG_ERROR, "opposite pool parameters: none registered");
  return 1;
}

int osd_deploy_start_opposite_hdd(nrv_u16 poolId) {
  if (auto fn = g_start_opposite_hdd.load()) return fn(poolId);
  ORU_LOG(ORU_LOG_ERROR, "start of the opposite osds of pool %hu: none registered", poolId);
  return 1;
}

int osd_deploy_start_disk_monitor() {
  if (auto fn = g_start_disk_monitor.load()) return fn();
  ORU_LOG(ORU_LOG_ERROR, "disk monitor thread: none registered");
  return 1;
}

void set_osd_deploy_regist_fault(osd_regist_fault_fn fn) { g_regist_fault = fn; }
void set_osd_deploy_refresh_opposite_ips(osd_refresh_opposite_ips_fn fn) { g_refresh_opposite_ips = fn; }
void set_osd_deploy_add_pool_opposite_info(osd_add_pool_opposite_info_fn fn) { g_add_pool_opposite_info = fn; }
void set_osd_deploy_start_opposite_hdd(osd_start_opposite_hdd_fn fn) { g_start_opposite_hdd = fn; }
void set_osd_deploy_start_disk_monitor(osd_start_disk_monitor_fn fn) { g_start_disk_monitor = fn; }
