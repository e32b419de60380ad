// What the OSD add and the take-over need of the dual-controller fault handling, the opposite pool
// records, the opposite OSD starts and the disk monitor. Those services register their function here
// at start (main's wiring); until one is registered its seam logs and answers failure, so no step that
// did not happen reports success. Tests register doubles the same way (null puts the failing default
// back).
#pragma once

#include "handlers/deploy_records.h"
#include "supervision/storage_pool.h"
#include "utility/nrv_types.h"

using osd_regist_fault_fn = int (*)(nrv_u8 own_side);
using osd_refresh_opposite_ips_fn = int (*)(nrv_u8 own_side, const osd_info_v52 *osds, nrv_u32 osd_info_len,
                                            nrv_u8 version);
using osd_add_pool_opposite_info_fn = int (*)(storage_param *p_new_storage_param);
using osd_start_opposite_hdd_fn = int (*)(nrv_u16 poolId);
using osd_start_disk_monitor_fn = int (*)();

// regist_fault_to_ardenel(side): 0 or 1.
int osd_deploy_regist_fault(nrv_u8 own_side);
// refresh_cluster_opposite_ip_info(side, records, bytes, version): 0 or non-zero.
int osd_deploy_refresh_opposite_ips(nrv_u8 own_side, const osd_info_v52 *osds, nrv_u32 osd_info_len, nrv_u8 version);
// tavirn_add_pool_opposite_info(a copy of the merged pool record): 0 or non-zero.
int osd_deploy_add_pool_opposite_info(storage_param *p_new_storage_param);
// tavirn_start_osd_server_hdd_v51(pool): 0 or non-zero.
int osd_deploy_start_opposite_hdd(nrv_u16 poolId);
// start_disk_monitor_thread_service(): 0 or non-zero.
int osd_deploy_start_disk_monitor();

void set_osd_deploy_regist_fault(osd_regist_fault_fn fn);
void set_osd_deploy_refresh_opposite_ips(osd_refresh_opposite_ips_fn fn);
void set_osd_deploy_add_pool_opposite_info(osd_add_pool_opposite_info_fn fn);
void set_osd_deploy_start_opposite_hdd(osd_start_opposite_hdd_fn fn);
void set_osd_deploy_start_disk_monitor(osd_start_disk_monitor_fn fn);
